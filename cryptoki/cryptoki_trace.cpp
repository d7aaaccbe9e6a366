/*
 * Turns PKCS #11 calls and module problems into single lines of text for CTraceLog. A finished
 * call is identified by where its function pointer sits in the function list: that position picks
 * the row of a name table, and the row also says whether the first argument is a slot or a
 * session. The result code is looked up in a second table and the duration is worked out from a
 * start time, which the caller must have taken from the clock defined here. Both tables are
 * constant and no state is kept between calls. Problems with a module itself take a separate path,
 * which adds the system's text for an error number.
 */
#include "cryptoki/cryptoki_trace.h"

#include <chrono>
#include <cstddef>
#include <cstdio>

#include "trace/trace_log.h"

namespace {

// What the number passed as a call's first argument means. kNone also covers functions whose first
// argument is neither a slot nor a session, such as the flags of C_WaitForSlotEvent; that value is
// then not printed.
enum class FirstArgument { kNone, kSlot, kSession };

// One row for each function. The table has a fixed size, so a row left out would shift the names
// after it and leave the last row zeroed, with a null name that cannot be appended to a string.
struct FunctionName {
  const char* name;
  FirstArgument first;
};

// L marks a slot and S a session, which is easily read the wrong way round in the table below. A
// wrong letter changes the word printed before the number, or drops both.
constexpr FirstArgument N = FirstArgument::kNone;
constexpr FirstArgument L = FirstArgument::kSlot;
constexpr FirstArgument S = FirstArgument::kSession;

// In the order of the function list, whose members a call is told apart by.
const FunctionName kFunctions[QZR_CK_FUNCTION_COUNT] = {
    {"C_Initialize", N}, {"C_Finalize", N}, {"C_GetInfo", N}, {"C_GetFunctionList", N},
    {"C_GetSlotList", N}, {"C_GetSlotInfo", L}, {"C_GetTokenInfo", L},
    {"C_GetMechanismList", L}, {"C_GetMechanismInfo", L}, {"C_InitToken", L},
    {"C_InitPIN", S}, {"C_SetPIN", S}, {"C_OpenSession", L}, {"C_CloseSession", S},
    {"C_CloseAllSessions", L}, {"C_GetSessionInfo", S}, {"C_GetOperationState", S},
    {"C_SetOperationState", S}, {"C_Login", S}, {"C_Logout", S}, {"C_CreateObject", S},
    {"C_CopyObject", S}, {"C_DestroyObject", S}, {"C_GetObjectSize", S},
    {"C_GetAttributeValue", S}, {"C_SetAttributeValue", S}, {"C_FindObjectsInit", S},
    {"C_FindObjects", S}, {"C_FindObjectsFinal", S}, {"C_EncryptInit", S}, {"C_Encrypt", S},
    {"C_EncryptUpdate", S}, {"C_EncryptFinal", S}, {"C_DecryptInit", S}, {"C_Decrypt", S},
    {"C_DecryptUpdate", S}, {"C_DecryptFinal", S}, {"C_DigestInit", S}, {"C_Digest", S},
    {"C_DigestUpdate", S}, {"C_DigestKey", S}, {"C_DigestFinal", S}, {"C_SignInit", S},
    {"C_Sign", S}, {"C_SignUpdate", S}, {"C_SignFinal", S}, {"C_SignRecoverInit", S},
    {"C_SignRecover", S}, {"C_VerifyInit", S}, {"C_Verify", S}, {"C_VerifyUpdate", S},
    {"C_VerifyFinal", S}, {"C_VerifyRecoverInit", S}, {"C_VerifyRecover", S},
    {"C_DigestEncryptUpdate", S}, {"C_DecryptDigestUpdate", S}, {"C_SignEncryptUpdate", S},
    {"C_DecryptVerifyUpdate", S}, {"C_GenerateKey", S}, {"C_GenerateKeyPair", S},
    {"C_WrapKey", S}, {"C_UnwrapKey", S}, {"C_DeriveKey", S}, {"C_SeedRandom", S},
    {"C_GenerateRandom", S}, {"C_GetFunctionStatus", S}, {"C_CancelFunction", S},
    {"C_WaitForSlotEvent", N},
};

// Pairs a code with its spelling. Row order carries no meaning, because the lookup compares
// values; a code without a row is still traced, by number.
struct ResultName {
  CK_RV value;
  const char* name;
};

const ResultName kResults[] = {
    {CKR_OK, "CKR_OK"},
    {CKR_CANCEL, "CKR_CANCEL"},
    {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
    {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
    {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
    {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
    {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
    {CKR_NO_EVENT, "CKR_NO_EVENT"},
    {CKR_NEED_TO_CREATE_THREADS, "CKR_NEED_TO_CREATE_THREADS"},
    {CKR_CANT_LOCK, "CKR_CANT_LOCK"},
    {CKR_ATTRIBUTE_READ_ONLY, "CKR_ATTRIBUTE_READ_ONLY"},
    {CKR_ATTRIBUTE_SENSITIVE, "CKR_ATTRIBUTE_SENSITIVE"},
    {CKR_ATTRIBUTE_TYPE_INVALID, "CKR_ATTRIBUTE_TYPE_INVALID"},
    {CKR_ATTRIBUTE_VALUE_INVALID, "CKR_ATTRIBUTE_VALUE_INVALID"},
    {CKR_ACTION_PROHIBITED, "CKR_ACTION_PROHIBITED"},
    {CKR_DATA_INVALID, "CKR_DATA_INVALID"},
    {CKR_DATA_LEN_RANGE, "CKR_DATA_LEN_RANGE"},
    {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
    {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY"},
    {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
    {CKR_ENCRYPTED_DATA_INVALID, "CKR_ENCRYPTED_DATA_INVALID"},
    {CKR_ENCRYPTED_DATA_LEN_RANGE, "CKR_ENCRYPTED_DATA_LEN_RANGE"},
    {CKR_FUNCTION_CANCELED, "CKR_FUNCTION_CANCELED"},
    {CKR_FUNCTION_NOT_PARALLEL, "CKR_FUNCTION_NOT_PARALLEL"},
    {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
    {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID"},
    {CKR_KEY_SIZE_RANGE, "CKR_KEY_SIZE_RANGE"},
    {CKR_KEY_TYPE_INCONSISTENT, "CKR_KEY_TYPE_INCONSISTENT"},
    {CKR_KEY_NOT_NEEDED, "CKR_KEY_NOT_NEEDED"},
    {CKR_KEY_CHANGED, "CKR_KEY_CHANGED"},
    {CKR_KEY_NEEDED, "CKR_KEY_NEEDED"},
    {CKR_KEY_INDIGESTIBLE, "CKR_KEY_INDIGESTIBLE"},
    {CKR_KEY_FUNCTION_NOT_PERMITTED, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
    {CKR_KEY_NOT_WRAPPABLE, "CKR_KEY_NOT_WRAPPABLE"},
    {CKR_KEY_UNEXTRACTABLE, "CKR_KEY_UNEXTRACTABLE"},
    {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
    {CKR_MECHANISM_PARAM_INVALID, "CKR_MECHANISM_PARAM_INVALID"},
    {CKR_OBJECT_HANDLE_INVALID, "CKR_OBJECT_HANDLE_INVALID"},
    {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE"},
    {CKR_OPERATION_NOT_INITIALIZED, "CKR_OPERATION_NOT_INITIALIZED"},
    {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
    {CKR_PIN_INVALID, "CKR_PIN_INVALID"},
    {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
    {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED"},
    {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
    {CKR_SESSION_CLOSED, "CKR_SESSION_CLOSED"},
    {CKR_SESSION_COUNT, "CKR_SESSION_COUNT"},
    {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
    {CKR_SESSION_PARALLEL_NOT_SUPPORTED, "CKR_SESSION_PARALLEL_NOT_SUPPORTED"},
    {CKR_SESSION_READ_ONLY, "CKR_SESSION_READ_ONLY"},
    {CKR_SESSION_EXISTS, "CKR_SESSION_EXISTS"},
    {CKR_SESSION_READ_ONLY_EXISTS, "CKR_SESSION_READ_ONLY_EXISTS"},
    {CKR_SESSION_READ_WRITE_SO_EXISTS, "CKR_SESSION_READ_WRITE_SO_EXISTS"},
    {CKR_SIGNATURE_INVALID, "CKR_SIGNATURE_INVALID"},
    {CKR_SIGNATURE_LEN_RANGE, "CKR_SIGNATURE_LEN_RANGE"},
    {CKR_TEMPLATE_INCOMPLETE, "CKR_TEMPLATE_INCOMPLETE"},
    {CKR_TEMPLATE_INCONSISTENT, "CKR_TEMPLATE_INCONSISTENT"},
    {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
    {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
    {CKR_TOKEN_WRITE_PROTECTED, "CKR_TOKEN_WRITE_PROTECTED"},
    {CKR_UNWRAPPING_KEY_HANDLE_INVALID, "CKR_UNWRAPPING_KEY_HANDLE_INVALID"},
    {CKR_UNWRAPPING_KEY_SIZE_RANGE, "CKR_UNWRAPPING_KEY_SIZE_RANGE"},
    {CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, "CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT"},
    {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN"},
    {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
    {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
    {CKR_USER_TYPE_INVALID, "CKR_USER_TYPE_INVALID"},
    {CKR_USER_ANOTHER_ALREADY_LOGGED_IN, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN"},
    {CKR_USER_TOO_MANY_TYPES, "CKR_USER_TOO_MANY_TYPES"},
    {CKR_WRAPPED_KEY_INVALID, "CKR_WRAPPED_KEY_INVALID"},
    {CKR_WRAPPED_KEY_LEN_RANGE, "CKR_WRAPPED_KEY_LEN_RANGE"},
    {CKR_WRAPPING_KEY_HANDLE_INVALID, "CKR_WRAPPING_KEY_HANDLE_INVALID"},
    {CKR_WRAPPING_KEY_SIZE_RANGE, "CKR_WRAPPING_KEY_SIZE_RANGE"},
    {CKR_WRAPPING_KEY_TYPE_INCONSISTENT, "CKR_WRAPPING_KEY_TYPE_INCONSISTENT"},
    {CKR_RANDOM_SEED_NOT_SUPPORTED, "CKR_RANDOM_SEED_NOT_SUPPORTED"},
    {CKR_RANDOM_NO_RNG, "CKR_RANDOM_NO_RNG"},
    {CKR_DOMAIN_PARAMS_INVALID, "CKR_DOMAIN_PARAMS_INVALID"},
    {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL"},
    {CKR_SAVED_STATE_INVALID, "CKR_SAVED_STATE_INVALID"},
    {CKR_INFORMATION_SENSITIVE, "CKR_INFORMATION_SENSITIVE"},
    {CKR_STATE_UNSAVEABLE, "CKR_STATE_UNSAVEABLE"},
    {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
    {CKR_MUTEX_BAD, "CKR_MUTEX_BAD"},
    {CKR_MUTEX_NOT_LOCKED, "CKR_MUTEX_NOT_LOCKED"},
    {CKR_FUNCTION_REJECTED, "CKR_FUNCTION_REJECTED"},
};

}  // namespace

// Walks the table from the start and stops at the first equal value. The number follows the name,
// so a line can be searched by either.
std::string CryptokiResultText(CK_RV rv) {
  for (const ResultName& result : kResults) {
    if (result.value == rv) return std::string(result.name) + " (" + CTraceLog::Hex(static_cast<uint32_t>(rv)) + ")";
  }
  // Codes without a row, vendor-defined ones for example, come out as the bare number.
  return CTraceLog::Hex(static_cast<uint32_t>(rv));
}

// Microseconds on the steady clock, which setting the system time does not move. The starting
// point is arbitrary, so only the difference of two readings means anything.
uint64_t CryptokiTraceClock() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// member is the address of the pointer inside list, not the address of the function it points to,
// and must belong to that same list. Of the call's arguments only first can reach the line, so
// PINs and data passed to the module are not written.
void TraceCryptokiCall(const CK_FUNCTION_LIST* list, const void* member, bool hasFirst,
                       CK_ULONG first, CK_RV rv, uint64_t startMicroseconds) {
  // Read before any text is built, so that the formatting is not counted in the duration.
  const uint64_t elapsed = CryptokiTraceClock() - startMicroseconds;
  // Bytes from C_Initialize, the first function pointer. Subtracting its offset removes the
  // version field and any padding ahead of it, whatever the structure's packing.
  const ptrdiff_t offset = static_cast<const char*>(member) - reinterpret_cast<const char*>(list) -
                           static_cast<ptrdiff_t>(offsetof(CK_FUNCTION_LIST, C_Initialize));
  // All the members are pointers of one size, so the division gives the row: with 4-byte pointers,
  // C_GetSlotInfo lies 20 bytes on, and 20 / 4 = 5 is its row counted from 0.
  const size_t index = static_cast<size_t>(offset) / sizeof(CK_C_Initialize);
  // The range is tested before the table is read. A member outside it is traced as C_? without a
  // slot or session, and its result and duration are kept.
  const FunctionName function =
      offset >= 0 && index < QZR_CK_FUNCTION_COUNT ? kFunctions[index] : FunctionName{"C_?", N};
  std::string line = std::string("PKCS11 ") + function.name;
  // Both must agree: the caller has a first argument to show, and the table knows what it is.
  if (hasFirst && function.first != N) {
    line += (function.first == L ? " slot " : " session ") + std::to_string(first);
  }
  char duration[32];
  // Whole milliseconds, then the remainder padded to three digits: 12345 gives 12.345 ms and 7
  // gives 0.007 ms. Without the padding 12007 would read as 12.7. Even the largest 64-bit value
  // needs 26 characters with the terminator, so 32 are enough.
  std::snprintf(duration, sizeof duration, " %llu.%03llu ms",
                static_cast<unsigned long long>(elapsed / 1000),
                static_cast<unsigned long long>(elapsed % 1000));
  CTraceLog::Write(line + " " + CryptokiResultText(rv) + duration);
}

// An error of 0 means there is no system error to explain, and the line ends after what, which
// must not be null.
void TraceModuleProblem(const WString& module, const char* what, DWORD error) {
  if (!CTraceLog::IsOn()) return;
  std::string line = "MODULE " + CTraceLog::Quoted(module.c_str()) + " " + what;
  if (error != 0) {
    WCHAR buffer[512] = {};
    // The size is given in characters, 512, not bytes. No insert arguments are passed, so
    // placeholders such as %1 must be left as they stand. On failure the length is 0 and the text
    // stays empty.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, buffer, sizeof buffer / sizeof *buffer,
                                        nullptr);
    // The system's texts end in a line break, which would end the trace line early.
    WString text(buffer, length < sizeof buffer / sizeof *buffer ? length : 0);
    // Breaks inside the text are replaced as well as the one at its end. A final CR LF becomes two
    // blanks, which the loop after this one strips.
    for (WCHAR& unit : text) {
      if (unit == '\r' || unit == '\n') unit = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // The number is written even when a text was found, since the wording depends on the system's
    // language and the number does not.
    line += ": " + (text.empty() ? std::string("(no text)") : CTraceLog::Quoted(text.c_str())) +
            " (error " + std::to_string(error) + ")";
  }
  CTraceLog::Write(line);
}
