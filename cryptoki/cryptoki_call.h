// The one way the provider calls into the PKCS #11 module: through the function list
// that the library object holds. A module that is not loaded, or a list that leaves an
// entry empty, answers with a status instead of a jump through a null pointer.
#pragma once

#include "cryptoki/cryptoki_trace.h"
#include "cryptoki/pkcs11_types.h"
#include "trace/trace_log.h"

template <typename Entry, typename... Args>
CK_RV CallCryptokiWith(const CK_FUNCTION_LIST* list, Entry CK_FUNCTION_LIST::*entry,
                       Args... args) {
  if (list == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  const Entry function = list->*entry;
  if (function == nullptr) return CKR_FUNCTION_NOT_SUPPORTED;
  // Without a trace file, this branch is all the trace costs.
  if (!CTraceLog::IsOn()) return function(args...);
  const uint64_t start = CryptokiTraceClock();
  const CK_RV rv = function(args...);
  TraceCryptokiCall(list, &(list->*entry), CryptokiFirstArgument<Args...>::Has(),
                    CryptokiFirstArgument<Args...>::Value(args...), rv, start);
  return rv;
}

// Through the process-wide library object; only for code that runs after the library
// has been made (tokens, sessions and key objects exist only inside it).
const CK_FUNCTION_LIST* CurrentFunctionList();

template <typename Entry, typename... Args>
CK_RV CallCryptoki(Entry CK_FUNCTION_LIST::*entry, Args... args) {
  return CallCryptokiWith(CurrentFunctionList(), entry, args...);
}
