#include "provider/provider_config.h"

#include <atomic>
#include <mutex>

#include "encoding/secure_buffer.h"
#include "provider/module_name_scrambler.h"
#include "provider/registry_key.h"

namespace {

const WCHAR kProductKey[] = QZR_W("Software\\Ostravel\\Korvane\\2.0\\");
const WCHAR kCspKeyPrefix[] = QZR_W("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\");

struct Singleton {
  std::mutex mutex;
  std::atomic<CProviderConfig*> instance{nullptr};
};

// Never destroyed: process detach may run after the library's static destructors.
Singleton& TheSingleton() {
  static Singleton* singleton = new Singleton;
  return *singleton;
}

}  // namespace

const CProviderConfig& CProviderConfig::Instance() {
  Singleton& singleton = TheSingleton();
  CProviderConfig* existing = singleton.instance.load(std::memory_order_acquire);
  if (existing != nullptr) return *existing;
  std::lock_guard<std::mutex> lock(singleton.mutex);
  existing = singleton.instance.load(std::memory_order_relaxed);
  if (existing == nullptr) {
    existing = new CProviderConfig;
    singleton.instance.store(existing, std::memory_order_release);
  }
  return *existing;
}

void CProviderConfig::DestroyInstance() {
  Singleton& singleton = TheSingleton();
  std::lock_guard<std::mutex> lock(singleton.mutex);
  delete singleton.instance.exchange(nullptr);
}

CProviderConfig::CProviderConfig()
    : m_cspName(QZR_W("Korvane CSP Version 1.0")),
      m_rsaAesCspName(QZR_W("Korvane RSA and AES CSP Version 1.0")),
      m_moduleName(QZR_W("qzrpkcs1.dll")) {
  ReadBrand();
  // The module name belongs to the CSP of the brand in force, so it is read after it.
  ReadModuleName();
}

void CProviderConfig::ReadBrand() {
  const CRegistryKeyHolder product = CRegistryKey::Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ);
  if (!product) return;
  DWORD rebrand = 0;
  if (!product->QueryDword(QZR_W("Rebrand"), &rebrand) || rebrand == 0) return;
  WString brand;
  if (!product->QueryString(QZR_W("ProductName"), &brand)) return;
  m_cspName = brand + QZR_W(" Cryptographic Service Provider");
  m_rsaAesCspName = brand + QZR_W(" RSA and AES Cryptographic Service Provider");
}

void CProviderConfig::ReadModuleName() {
  const WString path = kCspKeyPrefix + m_cspName;
  const CRegistryKeyHolder csp = CRegistryKey::Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ);
  if (!csp) return;
  CSecureBuffer scrambled;
  if (!csp->QueryBinary(QZR_W("Provider"), &scrambled)) return;
  m_moduleName = UnscrambleModuleName(scrambled.GetData(), scrambled.GetLength());
}
