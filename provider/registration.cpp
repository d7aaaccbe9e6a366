// Registration of the library with CNG as a key storage provider, under the product's
// provider name, with the two CSP names of the configuration as its aliases.
#include <vector>

#include "provider/entry_guard.h"
#include "provider/exports.h"
#include "provider/library_module.h"
#include "provider/provider_config.h"

namespace {

const WCHAR kProviderName[] = QZR_W("Korvane Key Storage Provider");
// The interface is served by this image itself, not forwarded.
const ULONG kInterfaceFlags = 1;

// The library's file name without its folder: what follows the last backslash.
WString OwnImageName() {
  std::vector<WCHAR> path(MAX_PATH + 1, 0);
  GetModuleFileNameW(GetLibraryModule(), path.data(), MAX_PATH);
  const WString full(path.data());
  const size_t backslash = full.rfind(QZR_W('\\'));
  return backslash == WString::npos ? full : full.substr(backslash + 1);
}

}  // namespace

extern "C" HRESULT WINAPI DllRegisterServer() {
  return GuardEntry([]() -> HRESULT {
    WString image = OwnImageName();
    const CProviderConfig& config = CProviderConfig::Instance();
    // The registration structures take writable strings; CNG only reads them.
    WString csp = config.GetCspName();
    WString rsaAesCsp = config.GetRsaAesCspName();
    WString function = NCRYPT_KEY_STORAGE_ALGORITHM;

    PWSTR functions[] = {&function[0]};
    CRYPT_INTERFACE_REG keyStorage = {NCRYPT_KEY_STORAGE_INTERFACE, kInterfaceFlags, 1, functions};
    PCRYPT_INTERFACE_REG interfaces[] = {&keyStorage};
    CRYPT_IMAGE_REG userMode = {&image[0], 1, interfaces};
    PWSTR aliases[] = {&csp[0], &rsaAesCsp[0]};
    CRYPT_PROVIDER_REG provider = {2, aliases, &userMode, nullptr};

    const NTSTATUS status = BCryptRegisterProvider(kProviderName, CRYPT_OVERWRITE, &provider);
    return status < 0 ? static_cast<HRESULT>(status) : S_OK;
  });
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
  // Not registered, or not allowed to remove it: either way there is nothing to report.
  BCryptUnregisterProvider(kProviderName);
  return S_OK;
}
