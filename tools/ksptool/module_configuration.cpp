/*
 * Resolves the product's settings from HKEY_LOCAL_MACHINE into one object and writes the same
 * values back one at a time. Read starts from the defaults in the class, replaces those for which
 * it finds a usable registry value, and reports no error for the rest. Order matters there: the
 * brand decides the CSP name, the CSP name decides the key path, and the module name is read under
 * that path. The write functions share no state with a configuration object, so an object read
 * earlier does not change. Unlike reads, a failed write goes to CheckWrite and ends the command.
 */
#include "tools/ksptool/module_configuration.h"

#include <cstring>
#include <vector>

#include "platform/utf16.h"
#include "platform/win32.h"
#include "provider/module_name_scrambler.h"
#include "tools/ksptool/tool_failure.h"

namespace {

const char kProductKey[] = "Software\\Ostravel\\Korvane\\2.0";
// The CSP name is appended directly, so the closing backslash has to stay.
const char kCspKeyPrefix[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";

// A registry key opened for reading or writing, closed with the object.
class CRegistryHandle {
 public:
  // An object holds one key, so Open or Create is called once on it. Create asks for write access
  // and Open for read access, which is why Query goes with Open and Set with Create.
  ~CRegistryHandle() {
    if (m_key) RegCloseKey(m_key);
  }
  bool Open(const std::string& path) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, qzr_text::Utf8ToUtf16Lenient(path).c_str(), 0, KEY_READ, &m_key) ==
           ERROR_SUCCESS;
  }
  LSTATUS Create(const std::string& path) {
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, qzr_text::Utf8ToUtf16Lenient(path).c_str(), 0, nullptr,
                           REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &m_key, nullptr);
  }
  // Size first, then the value; false when missing or of another type.
  bool Query(const char* name, DWORD wantedType, std::vector<BYTE>* value) const {
    // `value` is replaced only on success; after false it still holds what an earlier query left,
    // so callers test the result before they use it.
    const WString wide = qzr_text::Utf8ToUtf16Lenient(name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(m_key, wide.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != wantedType) {
      return false;
    }
    // The two spare bytes keep data() from being null for an empty value; with a null buffer the
    // call would report only the size.
    std::vector<BYTE> bytes(size + 2);
    if (RegQueryValueExW(m_key, wide.c_str(), nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) {
      return false;
    }
    bytes.resize(size);
    value->swap(bytes);
    return true;
  }
  LSTATUS Set(const char* name, DWORD type, const void* data, DWORD size) const {
    return RegSetValueExW(m_key, qzr_text::Utf8ToUtf16Lenient(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
  }

 private:
  HKEY m_key = nullptr;
};

// REG_SZ text up to its first zero character.
std::string TextOfValue(const std::vector<BYTE>& value) {
  // Two bytes make one UTF-16 unit. Six bytes holding "Ab" and a terminator become three units,
  // cut to two at the zero; text stored without a terminator is kept whole.
  WString text(value.size() / 2, 0);
  if (!text.empty()) std::memcpy(&text[0], value.data(), text.size() * 2);
  const size_t zero = text.find(WCHAR(0));
  if (zero != WString::npos) text.resize(zero);
  return qzr_text::Utf16ToUtf8(text);
}

void CheckWrite(const std::string& what, LSTATUS status) {
  if (status != ERROR_SUCCESS) FailWithStatus(what, static_cast<uint32_t>(status));
}

}  // namespace

CModuleConfiguration CModuleConfiguration::Read() {
  CModuleConfiguration configuration;
  CRegistryHandle product;
  std::vector<BYTE> value;
  const bool productKey = product.Open(kProductKey);
  // A REG_DWORD of any length but four bytes counts as missing, which keeps the memcpy within the
  // value.
  if (productKey && product.Query("TokenProfile", REG_DWORD, &value) && value.size() == 4) {
    DWORD profile = 0;
    std::memcpy(&profile, value.data(), 4);
    configuration.m_standardProfile = profile == 1;
  }
  if (productKey && product.Query("Rebrand", REG_DWORD, &value) && value.size() == 4) {
    DWORD rebrand = 0;
    std::memcpy(&rebrand, value.data(), 4);
    // Both values are needed: with "Rebrand" set but no "ProductName" the default names stay. A
    // REG_EXPAND_SZ name is taken as stored, its variables not expanded.
    if (rebrand != 0 && (product.Query("ProductName", REG_SZ, &value) ||
                         product.Query("ProductName", REG_EXPAND_SZ, &value))) {
      configuration.m_rebranded = true;
      configuration.m_brand = TextOfValue(value);
      configuration.m_cspName = configuration.m_brand + " Cryptographic Service Provider";
      configuration.m_rsaAesCspName = configuration.m_brand + " RSA and AES Cryptographic Service Provider";
    }
  }
  CRegistryHandle csp;
  // This has to follow the brand step, since CspKeyPath uses m_cspName. With the brand "Acme" the
  // key opened ends in "Provider\Acme Cryptographic Service Provider".
  if (csp.Open(configuration.CspKeyPath()) && csp.Query("Provider", REG_BINARY, &value)) {
    configuration.m_moduleName = qzr_text::Utf16ToUtf8(UnscrambleModuleName(value.data(), value.size()));
    configuration.m_moduleFromRegistry = true;
  }
  return configuration;
}

std::string CModuleConfiguration::CspKeyPath() const { return kCspKeyPrefix + m_cspName; }

void CModuleConfiguration::WriteModuleName(const std::string& cspName, const std::string& moduleName) {
  std::vector<uint8_t> scrambled;
  // Scrambling comes before the key is created, so a name that cannot be scrambled leaves the
  // registry as it was.
  if (!ScrambleModuleName(qzr_text::Utf8ToUtf16Lenient(moduleName), &scrambled)) {
    FailUsage("the module name \"" + moduleName +
              "\" has characters that the \"Provider\" value cannot hold");
  }
  const std::string path = kCspKeyPrefix + cspName;
  CRegistryHandle key;
  CheckWrite("creating the registry key HKEY_LOCAL_MACHINE\\" + path, key.Create(path));
  CheckWrite("writing the \"Provider\" value", key.Set("Provider", REG_BINARY, scrambled.data(),
                                                       static_cast<DWORD>(scrambled.size())));
}

void CModuleConfiguration::WriteStandardProfile(bool standard) {
  CRegistryHandle key;
  CheckWrite(std::string("creating the registry key HKEY_LOCAL_MACHINE\\") + kProductKey,
             key.Create(kProductKey));
  const DWORD profile = standard ? 1 : 0;
  CheckWrite("writing the \"TokenProfile\" value",
             key.Set("TokenProfile", REG_DWORD, &profile, sizeof profile));
}

void CModuleConfiguration::WriteBrand(const std::string& brand) {
  CRegistryHandle key;
  CheckWrite(std::string("creating the registry key HKEY_LOCAL_MACHINE\\") + kProductKey,
             key.Create(kProductKey));
  const DWORD rebrand = brand.empty() ? 0 : 1;
  CheckWrite("writing the \"Rebrand\" value", key.Set("Rebrand", REG_DWORD, &rebrand, sizeof rebrand));
  // An old "ProductName" stays in the registry; Read ignores it while "Rebrand" is 0.
  if (brand.empty()) return;
  WString text = qzr_text::Utf8ToUtf16Lenient(brand);
  // REG_SZ data includes its terminator and its size is in bytes: "Acme" is written as five units,
  // ten bytes.
  text.push_back(0);
  CheckWrite("writing the \"ProductName\" value",
             key.Set("ProductName", REG_SZ, text.data(), static_cast<DWORD>(text.size() * 2)));
}
