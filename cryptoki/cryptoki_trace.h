// The PKCS #11 side of the support trace: one line per call made through the function
// list (function, slot or session, result, duration). The arguments beyond the first are
// never looked at: they may hold a PIN or data.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "cryptoki/pkcs11_types.h"
#include "platform/win32.h"

// "CKR_PIN_INCORRECT (0x000000A0)", or the value alone for one without a name.
std::string CryptokiResultText(CK_RV rv);

uint64_t CryptokiTraceClock();
// `member` is the address of the entry inside `list`, which tells the function; `first`
// is the call's first argument when it is a number (a slot ID or a session handle).
void TraceCryptokiCall(const CK_FUNCTION_LIST* list, const void* member, bool hasFirst,
                       CK_ULONG first, CK_RV rv, uint64_t startMicroseconds);

// The module named in the configuration could not be used: why, in the system's words
// for `error` (0: no system error, `what` says it all).
void TraceModuleProblem(const WString& module, const char* what, DWORD error);

template <typename... Args>
struct CryptokiFirstArgument {
  static bool Has() { return false; }
  static CK_ULONG Value(Args...) { return 0; }
};

template <typename First, typename... Rest>
struct CryptokiFirstArgument<First, Rest...> {
  static bool Has() { return std::is_integral<First>::value; }
  static CK_ULONG Value(First first, Rest...) {
    if constexpr (std::is_integral<First>::value) {
      return static_cast<CK_ULONG>(first);
    } else {
      return 0;
    }
  }
};
