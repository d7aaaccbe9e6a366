#include "unload/loaded_provider.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/posix/testing.h"
#include "provider/module_name_scrambler.h"

namespace {

const WCHAR kProductKey[] = QZR_W("Software\\Ostravel\\Korvane\\2.0\\");
const WCHAR kModuleKey[] =
    QZR_W("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Korvane CSP Version 1.0");
const WCHAR kProviderName[] = QZR_W("Korvane Key Storage Provider");

template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

}  // namespace

const char CLoadedProvider::kKeyName[] = "key";

CLoadedProvider::~CLoadedProvider() {
  Unload();
  // Under Wine the suites share one registry: the next finds the default configuration.
  qzr_testing::ClearRegistryValue(kModuleKey, QZR_W("Provider"));
  if (m_control) m_control->Reset();
  if (m_token) FreeLibrary(m_token);
}

bool CLoadedProvider::Fail(const std::string& what) {
  if (m_error.empty()) m_error = what;
  return false;
}

WString CLoadedProvider::BuiltProviderPath() {
  const std::string path = QZR_PROVIDER_LIBRARY;
  return WString(path.begin(), path.end());
}

std::vector<std::string> CLoadedProvider::ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool CLoadedProvider::PrepareToken(const WString& moduleName) {
  if (!m_token) m_token = LoadLibraryW(QZR_W("qzrpkcs1.dll"));
  const auto getControl =
      m_token ? Export<QZR_GetControlInterfaceFunction>(m_token, "QZR_GetControlInterface")
              : nullptr;
  if (!getControl || getControl(&m_control) != CKR_OK || m_control->version < 6) {
    return Fail("the software token or its control interface did not load");
  }
  QZR_TOKEN_CONFIG config = {};
  config.label = "unload token";
  config.flags = CKF_PROTECTED_AUTHENTICATION_PATH;
  const std::vector<uint8_t> der = ReadFile(std::string(QZR_TEST_DATA_DIR) + "/rsa2048_a.der");
  QZR_RSA_KEY_IMPORT import = {};
  import.key = der.data();
  import.keyLen = static_cast<CK_ULONG>(der.size());
  import.id = reinterpret_cast<const CK_BYTE*>("id");
  import.idLen = 2;
  import.containerName = kKeyName;
  import.listed = CK_TRUE;
  import.sign = CK_TRUE;
  import.decrypt = CK_TRUE;
  import.withPublicKey = CK_TRUE;
  if (der.empty() || m_control->Reset() != CKR_OK ||
      m_control->AddSlot(1, "unload reader") != CKR_OK ||
      m_control->InitToken(1, &config) != CKR_OK ||
      m_control->ImportRsaKey(1, &import, nullptr, nullptr) != CKR_OK) {
    return Fail("the token could not be set up");
  }
  std::vector<uint8_t> scrambled;
  if (!ScrambleModuleName(moduleName, &scrambled)) return Fail("scrambling failed");
  qzr_testing::ClearRegistryValue(kProductKey, QZR_W("Rebrand"));
  if (qzr_testing::SetRegistryBinary(kModuleKey, QZR_W("Provider"),
                                     std::vector<BYTE>(scrambled.begin(), scrambled.end())) !=
      ERROR_SUCCESS) {
    return Fail("the Provider value could not be written");
  }
  return true;
}

bool CLoadedProvider::Load(const WString& path) {
  m_providerPath = path.empty() ? BuiltProviderPath() : path;
  m_provider = LoadLibraryW(m_providerPath.c_str());
  if (!m_provider) return Fail("the provider library did not load");
  typedef NTSTATUS(WINAPI * GetInterface)(LPCWSTR, NCRYPT_KEY_STORAGE_FUNCTION_TABLE**, DWORD);
  const auto getInterface = Export<GetInterface>(m_provider, "GetKeyStorageInterface");
  if (!getInterface || getInterface(kProviderName, &m_table, 0) != 0 || !m_table) {
    return Fail("GetKeyStorageInterface failed");
  }
  return true;
}

void CLoadedProvider::Unload() {
  if (m_provider) FreeLibrary(m_provider);
  m_provider = nullptr;
  m_table = nullptr;
}

bool CLoadedProvider::IsLoaded() const {
  return !m_providerPath.empty() && GetModuleHandleW(m_providerPath.c_str()) != nullptr;
}

bool CLoadedProvider::OpenProvider(NCRYPT_PROV_HANDLE* provider) {
  *provider = 0;
  if (m_table->OpenProvider(provider, kProviderName, 0) != ERROR_SUCCESS) {
    return Fail("OpenProvider failed");
  }
  return true;
}

bool CLoadedProvider::OpenKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE* key) {
  *key = 0;
  const WString name(kKeyName, kKeyName + std::strlen(kKeyName));
  const SECURITY_STATUS status = m_table->OpenKey(provider, key, name.c_str(), 0, 0);
  if (status != ERROR_SUCCESS) return Fail("OpenKey failed: " + std::to_string(status));
  return true;
}

bool CLoadedProvider::Sign(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key) {
  BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
  std::vector<BYTE> hash(32, 0x5A), signature(256);
  DWORD size = 0;
  const SECURITY_STATUS status =
      m_table->SignHash(provider, key, &padding, hash.data(), 32, signature.data(),
                        static_cast<DWORD>(signature.size()), &size, BCRYPT_PAD_PKCS1);
  if (status != ERROR_SUCCESS) return Fail("SignHash failed: " + std::to_string(status));
  return true;
}

std::vector<std::string> CLoadedProvider::LoggedCalls() const {
  std::vector<std::string> calls;
  const CK_ULONG count = m_control->GetLogCount();
  for (CK_ULONG i = 0; i < count; ++i) {
    QZR_LOG_ENTRY entry = {};
    if (m_control->GetLogEntry(i, &entry) == CKR_OK) calls.push_back(entry.function);
  }
  return calls;
}
