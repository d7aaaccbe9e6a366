/*
 * Turns a status number into text by searching one table that holds Win32 errors, key storage,
 * smart card and hash interface statuses together. One table is enough because the values of these
 * families do not overlap, so a caller need not say which interface a status came from. A value
 * that is not in the table still gives a text with its number in it.
 */
#include "tools/ksptool/status_text.h"

#include <cstdio>

namespace {

// One known status. DescribeStatus puts the sentence after the name, the value and a colon, so it
// starts in lower case and has no full stop.
struct StatusEntry {
  uint32_t value;
  const char* name;
  const char* sentence;
};

// Each value may stand here only once, since Find stops at the first match and a second entry
// would never be seen. The order has no effect on the result. The same trouble can have several
// entries, one for each interface: a bad parameter is 87 from Win32, 0x80090027 from the key
// storage interface and 0xC000000D from the hash interface.
const StatusEntry kStatuses[] = {
    {0x00000000, "ERROR_SUCCESS", "the call succeeded"},
    // Win32 errors: loading libraries, files, the registry.
    {2, "ERROR_FILE_NOT_FOUND", "the file or registry value does not exist"},
    {5, "ERROR_ACCESS_DENIED", "access was refused (writing the machine's registry needs an administrator)"},
    {6, "ERROR_INVALID_HANDLE", "the handle is not valid"},
    {8, "ERROR_NOT_ENOUGH_MEMORY", "there was not enough memory"},
    {13, "ERROR_INVALID_DATA", "the data is not valid"},
    {29, "ERROR_WRITE_FAULT", "the registry file could not be written"},
    {87, "ERROR_INVALID_PARAMETER", "a parameter is not valid"},
    {126, "ERROR_MOD_NOT_FOUND", "the library file, or a library it needs, was not found"},
    {127, "ERROR_PROC_NOT_FOUND", "the library lacks a function it must export"},
    {193, "ERROR_BAD_EXE_FORMAT", "the file is not a library for this platform"},
    {1018, "ERROR_KEY_DELETED", "the registry key was deleted meanwhile"},
    // The key storage interface.
    {0x80090004, "NTE_BAD_LEN", "a length does not fit the key, the buffer or the property"},
    {0x80090005, "NTE_BAD_DATA", "the data is not valid for this key and padding"},
    {0x80090006, "NTE_BAD_SIGNATURE", "the signature does not match"},
    {0x80090009, "NTE_BAD_FLAGS", "the flags or the padding are not accepted for this call"},
    {0x8009000E, "NTE_NO_MEMORY", "the provider ran out of memory"},
    {0x8009000F, "NTE_EXISTS", "a token already holds a key of that name"},
    {0x80090010, "NTE_PERM", "the key's usage does not allow this operation"},
    {0x80090011, "NTE_NOT_FOUND", "the object was not found"},
    {0x80090015, "NTE_BAD_PUBLIC_KEY", "the token has neither a public key object nor a certificate for this key"},
    {0x80090016, "NTE_BAD_KEYSET", "no token holds a key of that name"},
    {0x80090020, "NTE_FAIL", "the token refused the operation, or the PIN prompt was cancelled or failed"},
    {0x80090022, "NTE_SILENT_CONTEXT", "the operation needs the user (to insert a token) but silent mode was asked"},
    {0x80090023, "NTE_TOKEN_KEYSET_STORAGE_FULL", "the token has no room for another key"},
    {0x80090026, "NTE_INVALID_HANDLE", "the provider or key handle is not valid"},
    {0x80090027, "NTE_INVALID_PARAMETER", "a parameter is missing or not valid"},
    {0x80090028, "NTE_BUFFER_TOO_SMALL", "the output buffer is too small"},
    {0x80090029, "NTE_NOT_SUPPORTED", "the provider does not support this"},
    {0x8009002A, "NTE_NO_MORE_ITEMS", "there are no more items"},
    {0x8009002D, "NTE_INTERNAL_ERROR", "the provider failed inside (for example an unknown hash algorithm name)"},
    {0x8009002E, "NTE_UI_REQUIRED", "a PIN must be typed but silent mode was asked"},
    // Smart card statuses that token results become.
    {0x80100014, "SCARD_F_UNKNOWN_ERROR", "the token reported a device error"},
    {0x8010002A, "SCARD_E_INVALID_CHV", "the PIN has a form or length the token does not accept"},
    {0x80100065, "SCARD_W_UNSUPPORTED_CARD", "the token is not recognised"},
    {0x80100069, "SCARD_W_REMOVED_CARD", "the token was removed or is not present"},
    {0x8010006A, "SCARD_W_SECURITY_VIOLATION", "the token's session is not logged in"},
    {0x8010006B, "SCARD_W_WRONG_CHV", "the PIN is wrong, or the token's user PIN was never set"},
    {0x8010006C, "SCARD_W_CHV_BLOCKED", "the PIN is locked or expired"},
    {0x8010006E, "SCARD_W_CANCELLED_BY_USER", "the user cancelled"},
    // The hash interface.
    {0xC0000002, "STATUS_NOT_IMPLEMENTED", "the hash provider does not implement this"},
    {0xC0000008, "STATUS_INVALID_HANDLE", "the algorithm or hash handle is not valid"},
    {0xC000000D, "STATUS_INVALID_PARAMETER", "a parameter is not valid"},
    {0xC0000017, "STATUS_NO_MEMORY", "the hash provider ran out of memory"},
    {0xC0000023, "STATUS_BUFFER_TOO_SMALL", "the output buffer is too small"},
    {0xC00000BB, "STATUS_NOT_SUPPORTED", "the hash provider does not support this"},
    {0xC000A001, "STATUS_HMAC_NOT_SUPPORTED", "the hash provider has no keyed (HMAC) form"},
};

// The pointer leads into the constant table, so it stays valid and nobody frees it. Null means the
// value has no entry, and both callers test for that.
const StatusEntry* Find(uint32_t status) {
  for (const StatusEntry& entry : kStatuses) {
    if (entry.value == status) return &entry;
  }
  return nullptr;
}

// Win32 error numbers are small and read in decimal; the 32-bit statuses in hex.
std::string FormatValue(uint32_t status) {
  // The longest text is the hex form, ten characters and the final zero; the decimal form has at
  // most five digits.
  char text[16];
  // So 1018 becomes "1018" and 0x80090016 becomes "0x80090016". The hex form is padded to eight
  // digits, which makes 0x10000 read "0x00010000".
  if (status < 0x10000) {
    std::snprintf(text, sizeof text, "%u", status);
  } else {
    std::snprintf(text, sizeof text, "0x%08X", status);
  }
  return text;
}

}  // namespace

std::string StatusName(uint32_t status) {
  const StatusEntry* entry = Find(status);
  // 87 gives "ERROR_INVALID_PARAMETER"; 88, which has no entry, gives "status 88".
  return entry ? std::string(entry->name) : "status " + FormatValue(status);
}

std::string DescribeStatus(uint32_t status) {
  const StatusEntry* entry = Find(status);
  if (!entry) {
    // The number is kept in the message, as it is all the user has to look the status up with.
    return "unknown status (" + FormatValue(status) + "): a status that ksptool has no name for";
  }
  // For 5 this gives "ERROR_ACCESS_DENIED (5): access was refused", followed by the rest of that
  // sentence.
  return std::string(entry->name) + " (" + FormatValue(status) + "): " + entry->sentence;
}
