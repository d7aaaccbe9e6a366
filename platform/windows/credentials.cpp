// Credential protection looked up in advapi32 when first used. Some systems' advapi32
// lacks CredProtectA and CredUnprotectA; a static import of a missing function is left
// unresolved and ends the whole host process at its first call, while a function looked
// up here only fails that one call with ERROR_PROC_NOT_FOUND.
#include "platform/win32.h"

namespace {

typedef BOOL(WINAPI* CredProtectAFunction)(BOOL, LPSTR, DWORD, LPSTR, DWORD*,
                                           CRED_PROTECTION_TYPE*);
typedef BOOL(WINAPI* CredUnprotectAFunction)(BOOL, LPSTR, DWORD, LPSTR, DWORD*);

// advapi32 is already mapped in every process that links the registry functions; loading
// it is the fallback, and that reference is kept for the process's life.
HMODULE Advapi32() {
  HMODULE module = GetModuleHandleW(L"advapi32.dll");
  return module ? module : LoadLibraryW(L"advapi32.dll");
}

template <typename Function>
Function FindAdvapi32Function(const char* name) {
  const HMODULE module = Advapi32();
  if (!module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

BOOL Missing() {
  SetLastError(ERROR_PROC_NOT_FOUND);
  return FALSE;
}

}  // namespace

BOOL WINAPI CredProtectA(BOOL asSelf, LPSTR credentials, DWORD credentialsSize,
                         LPSTR protectedCredentials, DWORD* protectedSize,
                         CRED_PROTECTION_TYPE* protectionType) {
  static const CredProtectAFunction function =
      FindAdvapi32Function<CredProtectAFunction>("CredProtectA");
  if (!function) return Missing();
  return function(asSelf, credentials, credentialsSize, protectedCredentials, protectedSize,
                  protectionType);
}

BOOL WINAPI CredUnprotectA(BOOL asSelf, LPSTR protectedCredentials, DWORD protectedSize,
                           LPSTR credentials, DWORD* credentialsSize) {
  static const CredUnprotectAFunction function =
      FindAdvapi32Function<CredUnprotectAFunction>("CredUnprotectA");
  if (!function) return Missing();
  return function(asSelf, protectedCredentials, protectedSize, credentials, credentialsSize);
}
