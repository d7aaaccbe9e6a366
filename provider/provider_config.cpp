#include "provider/provider_config.h"

#include <atomic>
#include <mutex>

#include "encoding/secure_buffer.h"
#include "provider/module_name_scrambler.h"
#include "provider/registry_key.h"

namespace {

const WCHAR kProductKey[] = QZR_W("Software\\Ostravel\\Korvane\\2.0\\");
const WCHAR kCspKeyPrefix[] = QZR_W("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\");

// Both constant-initialized and trivially destroyed: process detach may come after the
// library's static destructors, and nothing is left on the heap once the instance is gone.
std::mutex g_mutex;
std::atomic<CProviderConfig*> g_instance{nullptr};

}  // namespace

const CProviderConfig& CProviderConfig::Instance() {
  CProviderConfig* existing = g_instance.load(std::memory_order_acquire);
  if (existing != nullptr) return *existing;
  std::lock_guard<std::mutex> lock(g_mutex);
  existing = g_instance.load(std::memory_order_relaxed);
  if (existing == nullptr) {
    existing = new CProviderConfig;
    g_instance.store(existing, std::memory_order_release);
  }
  return *existing;
}

void CProviderConfig::DestroyInstance() {
  std::lock_guard<std::mutex> lock(g_mutex);
  delete g_instance.exchange(nullptr);
}

std::unique_ptr<CProviderConfig> CProviderConfig::Read() {
  return std::unique_ptr<CProviderConfig>(new CProviderConfig);
}

CTokenLayerSettings CProviderConfig::ReadTokenLayerSettings() {
  const std::unique_ptr<CProviderConfig> config = Read();
  CTokenLayerSettings settings;
  settings.moduleName = config->GetModuleName();
  settings.tokenProfile = config->GetTokenProfile();
  return settings;
}

CProviderConfig::CProviderConfig()
    : m_cspName(QZR_W("Korvane CSP Version 1.0")),
      m_rsaAesCspName(QZR_W("Korvane RSA and AES CSP Version 1.0")),
      m_moduleName(QZR_W("qzrpkcs1.dll")) {
  const CRegistryKeyHolder product = CRegistryKey::Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ);
  if (product) {
    ReadBrand(*product);
    ReadTokenProfile(*product);
    ReadTraceFile(*product);
  }
  // The module name belongs to the CSP of the brand in force, so it is read after it.
  ReadModuleName();
}

void CProviderConfig::ReadBrand(const CRegistryKey& product) {
  DWORD rebrand = 0;
  if (!product.QueryDword(QZR_W("Rebrand"), &rebrand) || rebrand == 0) return;
  WString brand;
  if (!product.QueryString(QZR_W("ProductName"), &brand)) return;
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

void CProviderConfig::ReadTokenProfile(const CRegistryKey& product) {
  DWORD profile = 0;
  // Only 1 chooses the standard profile: a value this version does not know keeps the
  // maker's, which is what every installation without the value has.
  if (product.QueryDword(QZR_W("TokenProfile"), &profile) && profile == 1) {
    m_tokenProfile = TokenProfileId::kStandard;
  }
}

void CProviderConfig::ReadTraceFile(const CRegistryKey& product) {
  product.QueryString(QZR_W("TraceFile"), &m_traceFile);
}
