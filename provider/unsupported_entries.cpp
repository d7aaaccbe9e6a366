// The members of the table the provider does not serve. They look at none of their
// arguments, not even the handles: the answer is the same whatever is passed.
#include "provider/key_storage_entries.h"

namespace ksp_entries {

SECURITY_STATUS WINAPI NotSupported3(ULONG_PTR, ULONG_PTR, ULONG_PTR) { return NTE_NOT_SUPPORTED; }

SECURITY_STATUS WINAPI NotSupported5(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
  return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI NotSupported8(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR,
                                     ULONG_PTR, ULONG_PTR, ULONG_PTR) {
  return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI Encrypt(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, PBYTE, DWORD, void*, PBYTE,
                               DWORD, DWORD*, DWORD) {
  return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI PromptUser(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, DWORD) {
  return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI FreeSecret(NCRYPT_PROV_HANDLE, NCRYPT_SECRET_HANDLE) {
  return NTE_NOT_SUPPORTED;
}

}  // namespace ksp_entries
