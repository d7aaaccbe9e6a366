/*
 * Loads the software token and the provider library, and drives the provider through its function
 * table. PrepareToken comes first: it sets m_control, which Control and LoggedCalls use unchecked,
 * and writes the configuration that names the module. Load then fills m_table, which OpenProvider,
 * OpenKey and Sign need. The token is held by a library handle of its own, so its log can still be
 * read after Unload.
 */
#include "unload/loaded_provider.h"

#include <cstring>
#include <fstream>

#include "common/soft_token_setup.h"

namespace {

const WCHAR kProviderName[] = QZR_W("Korvane Key Storage Provider");

template <typename Function>
Function Export(HMODULE module, const char* name) {
  // A missing export stays null through both casts, so the caller can test for it.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

const char CLoadedProvider::kKeyName[] = "key";

CLoadedProvider::~CLoadedProvider() {
  // The provider goes first, as it may still call into the token. The token library goes last,
  // because m_control points into it.
  Unload();
  // Under Wine the suites share one registry: the next finds the default configuration.
  ForgetTokenModule();
  if (m_control) m_control->Reset();
  if (m_token) FreeLibrary(m_token);
}

bool CLoadedProvider::Fail(const std::string& what) {
  // The first message is kept, since later failures often follow from it; a later success does not
  // clear it.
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
    // Lets a line that ended in "\r\n" compare equal to the bare function name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool CLoadedProvider::PrepareToken(const WString& moduleName) {
  // A second call, as for another module name, reuses the handle, so the one FreeLibrary in the
  // destructor is enough.
  if (!m_token) m_token = LoadLibraryW(QZR_W("qzrpkcs1.dll"));
  CK_FUNCTION_LIST* functions = nullptr;
  if (!m_token || !GetTokenModuleInterfaces(m_token, &m_control, &functions) ||
      m_control->version < 6) {
    return Fail("the software token or its control interface did not load");
  }
  TestToken token;
  token.reader = "unload reader";
  token.label = "unload token";
  token.userPin = nullptr;
  token.flags = CKF_PROTECTED_AUTHENTICATION_PATH;
  RsaKeyImport key;
  key.containerName = kKeyName;
  // Order matters: Reset clears what an earlier setup left, then slot 1 gets its token, and only
  // then can the key go in.
  if (m_control->Reset() != CKR_OK || AddTestToken(*m_control, 1, token) != CKR_OK ||
      ImportTestRsaKey(*m_control, 1, key, nullptr, nullptr) != CKR_OK) {
    return Fail("the token could not be set up");
  }
  if (!NameTokenModule(moduleName)) return Fail("the Provider value could not be written");
  return true;
}

bool CLoadedProvider::Load(const WString& path) {
  // Unload leaves this path in place, because IsLoaded asks about it afterwards.
  m_providerPath = path.empty() ? BuiltProviderPath() : path;
  // Each successful load adds a loader reference, and m_provider remembers only one. Call Unload
  // before loading again, or the library stays mapped.
  m_provider = LoadLibraryW(m_providerPath.c_str());
  if (!m_provider) return Fail("the provider library did not load");
  typedef NTSTATUS(WINAPI * GetInterface)(LPCWSTR, NCRYPT_KEY_STORAGE_FUNCTION_TABLE**, DWORD);
  const auto getInterface = Export<GetInterface>(m_provider, "GetKeyStorageInterface");
  // On failure the library stays loaded until Unload or the destructor.
  if (!getInterface || getInterface(kProviderName, &m_table, 0) != 0 || !m_table) {
    return Fail("GetKeyStorageInterface failed");
  }
  return true;
}

void CLoadedProvider::Unload() {
  if (m_provider) FreeLibrary(m_provider);
  m_provider = nullptr;
  // The table belongs to the library, so it must not be used past this point, even if open handles
  // keep the library mapped.
  m_table = nullptr;
}

bool CLoadedProvider::IsLoaded() const {
  // GetModuleHandleW adds no reference, so asking does not itself keep the library loaded.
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
  // The hash is arbitrary filler of SHA-256 length. 256 bytes hold the signature of a key of up to
  // 2048 bits (2048 / 8).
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
    // The name is copied into a string, so the result stays valid after the log is cleared; an
    // entry that cannot be read is left out.
    if (m_control->GetLogEntry(i, &entry) == CKR_OK) calls.push_back(entry.function);
  }
  return calls;
}
