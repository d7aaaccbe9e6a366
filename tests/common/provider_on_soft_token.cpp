#include "common/provider_on_soft_token.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/posix/testing.h"
#include "provider/exports.h"
#include "provider/module_name_scrambler.h"

namespace {

const WCHAR kProductKey[] = QZR_W("Software\\Ostravel\\Korvane\\2.0\\");
const WCHAR kModuleKey[] =
    QZR_W("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Korvane CSP Version 1.0");

template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// A provider library has a registry stand-in of its own on Linux: both it and this
// program's read and write the file named here (on Windows both use the system's).
void ShareRegistryWithLoadedLibraries() {
  static std::string setting;
  if (!setting.empty()) return;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  setting = "QZR_REGISTRY=" + (std::filesystem::temp_directory_path() /
                               ("qzr-provider-registry-" + std::to_string(stamp) + ".reg"))
                                  .string();
  putenv(&setting[0]);
  qzr_testing::ReloadRegistry();
}

}  // namespace

const char CProviderOnSoftToken::kUserPin[] = "1234";

CProviderOnSoftToken::CProviderOnSoftToken(const std::string& providerLibrary)
    : m_providerLibrary(providerLibrary) {}

WString WideText(const std::string& text) {
  WString wide;
  for (char c : text) wide.push_back(static_cast<WCHAR>(static_cast<uint8_t>(c)));
  return wide;
}

CProviderOnSoftToken::~CProviderOnSoftToken() { Unload(); }

bool CProviderOnSoftToken::Fail(const std::string& what) {
  if (m_error.empty()) m_error = what;
  return false;
}

std::vector<uint8_t> CProviderOnSoftToken::ReadTestData(const std::string& name) {
  std::ifstream in(std::string(QZR_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

bool CProviderOnSoftToken::Load() {
  if (!m_providerLibrary.empty()) ShareRegistryWithLoadedLibraries();
  m_tokenModule = LoadLibraryW(QZR_W("qzrpkcs1.dll"));
  m_dialogModule = LoadLibraryW(QZR_W("qzrdlgs1.dll"));
  if (m_tokenModule == nullptr || m_dialogModule == nullptr) {
    return Fail("the software token or the PIN dialog did not load");
  }
  const auto getControl =
      Export<QZR_GetControlInterfaceFunction>(m_tokenModule, "QZR_GetControlInterface");
  const auto getFunctions = Export<CK_C_GetFunctionList>(m_tokenModule, "C_GetFunctionList");
  const auto getDialog = Export<DLG_GET_TEST_CONTROL>(m_dialogModule, "DLG_GetTestControl");
  if (getControl == nullptr || getFunctions == nullptr || getDialog == nullptr ||
      getControl(&m_control) != CKR_OK || getFunctions(&m_functions) != CKR_OK ||
      getDialog(&m_dialog) != 0) {
    return Fail("the software token or the PIN dialog lacks its control interface");
  }
  if (m_control->Reset() != CKR_OK) return Fail("the token module did not reset");
  // Never a prompt on a terminal: what is not scripted is cancelled.
  m_dialog->SetHeadless(1);
  m_dialog->Clear();

  std::vector<uint8_t> scrambled;
  if (!ScrambleModuleName(QZR_W("qzrpkcs1.dll"), &scrambled)) return Fail("scrambling failed");
  qzr_testing::ClearRegistryValue(kProductKey, QZR_W("Rebrand"));
  qzr_testing::ClearRegistryValue(kProductKey, QZR_W("TokenProfile"));
  if (qzr_testing::SetRegistryBinary(kModuleKey, QZR_W("Provider"),
                                     std::vector<BYTE>(scrambled.begin(), scrambled.end())) !=
      ERROR_SUCCESS) {
    return Fail("the Provider value could not be written");
  }
  return true;
}

void CProviderOnSoftToken::Unload() {
  Detach();
  if (m_control != nullptr) {
    qzr_testing::ClearRegistryValue(kModuleKey, QZR_W("Provider"));
    m_control->Reset();
  }
  if (m_dialog != nullptr) m_dialog->Clear();
  if (m_tokenModule != nullptr) FreeLibrary(m_tokenModule);
  if (m_dialogModule != nullptr) FreeLibrary(m_dialogModule);
  m_tokenModule = m_dialogModule = nullptr;
  m_control = nullptr;
  m_dialog = nullptr;
  m_functions = nullptr;
}

bool CProviderOnSoftToken::AddToken(CK_SLOT_ID slot, const char* label) {
  QZR_TOKEN_CONFIG config = {};
  config.label = label;
  config.userPin = reinterpret_cast<const CK_UTF8CHAR*>(kUserPin);
  config.userPinLen = static_cast<CK_ULONG>(std::strlen(kUserPin));
  // Enough tries that no run of wrong PINs locks a token for the runs after it.
  config.maxPinRetries = 1000;
  if (m_control->AddSlot(slot, "test reader") != CKR_OK ||
      m_control->InitToken(slot, &config) != CKR_OK) {
    return Fail("a token could not be made in slot " + std::to_string(slot));
  }
  return true;
}

bool CProviderOnSoftToken::ImportKey(CK_SLOT_ID slot, const SoftKey& key,
                                     CK_OBJECT_HANDLE* privateKey) {
  const std::vector<uint8_t> der = ReadTestData(key.file + ".der");
  if (der.empty()) return Fail("missing test key " + key.file);
  QZR_RSA_KEY_IMPORT import = {};
  import.key = der.data();
  import.keyLen = static_cast<CK_ULONG>(der.size());
  import.id = reinterpret_cast<const CK_BYTE*>(key.id.data());
  import.idLen = static_cast<CK_ULONG>(key.id.size());
  import.containerName = key.name.empty() ? nullptr : key.name.c_str();
  import.listed = CK_TRUE;
  import.sign = key.sign ? CK_TRUE : CK_FALSE;
  import.decrypt = key.decrypt ? CK_TRUE : CK_FALSE;
  import.withPublicKey = key.withPublicKey ? CK_TRUE : CK_FALSE;
  if (m_control->ImportRsaKey(slot, &import, privateKey, nullptr) != CKR_OK) {
    return Fail("the key " + key.name + " could not be imported");
  }
  if (!key.withCertificate) return true;
  const std::vector<uint8_t> certificate = ReadTestData(key.file + ".crt.der");
  if (certificate.empty()) return Fail("missing test certificate " + key.file);
  return ImportCertificate(slot, key.id, key.name, certificate);
}

bool CProviderOnSoftToken::ImportCertificate(CK_SLOT_ID slot, const std::string& id,
                                             const std::string& name,
                                             const std::vector<uint8_t>& value) {
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
  CK_BBOOL yes = CK_TRUE;
  std::vector<CK_ATTRIBUTE> attributes = {
      {CKA_CLASS, &certificateClass, sizeof certificateClass},
      {CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_ID, const_cast<char*>(id.data()), static_cast<CK_ULONG>(id.size())},
      {CKA_VALUE, const_cast<uint8_t*>(value.data()), static_cast<CK_ULONG>(value.size())},
  };
  if (!name.empty()) {
    attributes.push_back({CKA_CONTAINER_NAME, const_cast<char*>(name.data()),
                          static_cast<CK_ULONG>(name.size())});
  }
  CK_OBJECT_HANDLE object = 0;
  if (m_control->ImportObject(slot, attributes.data(), static_cast<CK_ULONG>(attributes.size()),
                              &object) != CKR_OK) {
    return Fail("a certificate could not be imported");
  }
  return true;
}

bool CProviderOnSoftToken::Attach() {
  if (m_attached) return true;
  m_attached = true;
  typedef NTSTATUS(WINAPI * GetInterface)(LPCWSTR, NCRYPT_KEY_STORAGE_FUNCTION_TABLE**, DWORD);
  GetInterface getInterface = &GetKeyStorageInterface;
  if (!m_providerLibrary.empty()) {
    const WString path = WideText(m_providerLibrary);
    // A provider handle left open by the last run would keep its token layer, and the
    // library, for this one.
    if (GetModuleHandleW(path.c_str()) != nullptr) {
      return Fail("the provider library is still loaded from the last run");
    }
    m_providerModule = LoadLibraryW(path.c_str());
    if (m_providerModule == nullptr) return Fail("the provider library did not load");
    getInterface = Export<GetInterface>(m_providerModule, "GetKeyStorageInterface");
    if (getInterface == nullptr) return Fail("the provider library has no GetKeyStorageInterface");
  }
  if (getInterface(QZR_W("Korvane Key Storage Provider"), &m_table, 0) != 0 || m_table == nullptr) {
    return Fail("GetKeyStorageInterface failed");
  }
  return true;
}

void CProviderOnSoftToken::Detach() {
  if (!m_attached) return;
  m_attached = false;
  m_table = nullptr;
  if (m_providerModule != nullptr) FreeLibrary(m_providerModule);
  m_providerModule = nullptr;
}

std::vector<QZR_LOG_ENTRY> CProviderOnSoftToken::Log() const {
  std::vector<QZR_LOG_ENTRY> entries;
  const CK_ULONG count = m_control->GetLogCount();
  for (CK_ULONG i = 0; i < count; ++i) {
    QZR_LOG_ENTRY entry = {};
    if (m_control->GetLogEntry(i, &entry) == CKR_OK) entries.push_back(entry);
  }
  return entries;
}
