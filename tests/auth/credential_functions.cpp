#include "credential_functions.h"

#include "platform/win32.h"

const char* MissingCredentialFunction() {
  // Only Windows has an advapi32; elsewhere the platform layer brings its own functions.
  HMODULE advapi32 = LoadLibraryW(QZR_W("advapi32.dll"));
  if (!advapi32) return nullptr;
  const char* missing = nullptr;
  for (const char* name : {"CredProtectA", "CredUnprotectA"}) {
    if (!GetProcAddress(advapi32, name)) {
      missing = name;
      break;
    }
  }
  FreeLibrary(advapi32);
  return missing;
}
