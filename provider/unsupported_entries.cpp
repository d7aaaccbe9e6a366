// The members of the table the provider does not serve. They look at none of their
// arguments, not even the handles: the answer is the same whatever is passed, and only
// the trace hears of the call.
#include "provider/entry_trace.h"
#include "provider/key_storage_entries.h"

namespace ksp_entries {

SECURITY_STATUS NotServed(const char* entry) {
  return TracedEntry(entry, 0, nullptr, 0, []() -> SECURITY_STATUS { return NTE_NOT_SUPPORTED; });
}

SECURITY_STATUS WINAPI Encrypt(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, PBYTE, DWORD, void*, PBYTE,
                               DWORD, DWORD*, DWORD) {
  return NotServed("Encrypt");
}

SECURITY_STATUS WINAPI PromptUser(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, DWORD) {
  return NotServed("PromptUser");
}

SECURITY_STATUS WINAPI FreeSecret(NCRYPT_PROV_HANDLE, NCRYPT_SECRET_HANDLE) {
  return NotServed("FreeSecret");
}

}  // namespace ksp_entries
