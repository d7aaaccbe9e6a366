/*
 * Brings the provider up over the software token and takes it down again in the reverse order.
 * Load has to succeed first, because the token and import steps go through the control interface
 * it fetches. Attach then obtains the function table, from the linked provider or from a library,
 * and Detach gives it up. Unload detaches, empties the token module and frees the libraries, after
 * which the object can be loaded anew. A step that fails ends in Fail, which records the message
 * and supplies the false result.
 */
#include "common/provider_on_soft_token.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/posix/testing.h"
#include "provider/exports.h"

namespace {

template <typename Function>
Function Export(HMODULE module, const char* name) {
  // The step through void (*)() avoids the compiler warning about casts between unlike function
  // types. A missing export stays null, so callers have to test the result.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// A provider library has a registry stand-in of its own on Linux: both it and this
// program's read and write the file named here (on Windows both use the system's).
void ShareRegistryWithLoadedLibraries() {
  // putenv keeps the pointer it is given instead of copying the text, so the string has to be
  // static and must not change afterwards. Being non-empty also marks the work as done, and later
  // calls return at once.
  static std::string setting;
  if (!setting.empty()) return;
  // The clock reading goes into the file name so that test programs running at different times or
  // side by side are unlikely to share a registry file.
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

// Unload tests each pointer and then clears it, so this does no harm after an explicit Unload and
// also cleans up after a Load that stopped halfway.
CProviderOnSoftToken::~CProviderOnSoftToken() { Unload(); }

bool CProviderOnSoftToken::Fail(const std::string& what) {
  // The first message is kept, so that errors which merely follow from it do not hide the cause.
  if (m_error.empty()) m_error = what;
  return false;
}

bool CProviderOnSoftToken::Load() {
  // Comes before NameTokenModule writes the module's name below; otherwise that value would miss
  // the file a separately loaded provider library reads.
  if (!m_providerLibrary.empty()) ShareRegistryWithLoadedLibraries();
  m_tokenModule = LoadLibraryW(QZR_W("qzrpkcs1.dll"));
  m_dialogModule = LoadLibraryW(QZR_W("qzrdlgs1.dll"));
  // What did load stays in its member on this path, for Unload to free.
  if (m_tokenModule == nullptr || m_dialogModule == nullptr) {
    return Fail("the software token or the PIN dialog did not load");
  }
  const auto getDialog = Export<DLG_GET_TEST_CONTROL>(m_dialogModule, "DLG_GetTestControl");
  if (!GetTokenModuleInterfaces(m_tokenModule, &m_control, &m_functions) ||
      getDialog == nullptr || getDialog(&m_dialog) != 0) {
    return Fail("the software token or the PIN dialog lacks its control interface");
  }
  if (m_control->Reset() != CKR_OK) return Fail("the token module did not reset");
  // Never a prompt on a terminal: what is not scripted is cancelled.
  m_dialog->SetHeadless(1);
  m_dialog->Clear();

  if (!NameTokenModule(QZR_W("qzrpkcs1.dll"))) return Fail("the Provider value could not be written");
  return true;
}

void CProviderOnSoftToken::Unload() {
  // The provider goes first, while the token module its token layer may still call is loaded and
  // not yet emptied.
  Detach();
  if (m_control != nullptr) {
    // The control and dialog interfaces belong to the modules, so they are used for the last time
    // here, before FreeLibrary, and set to null after it.
    ForgetTokenModule();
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
  TestToken token;
  token.label = label;
  token.userPin = kUserPin;
  // Enough tries that no run of wrong PINs locks a token for the runs after it.
  token.maxPinRetries = 1000;
  if (AddTestToken(*m_control, slot, token) != CKR_OK) {
    return Fail("a token could not be made in slot " + std::to_string(slot));
  }
  return true;
}

// Imports the key pair and, when asked, a certificate under the same ID and name. A missing or
// refused certificate makes the result false, yet the key pair remains on the token.
bool CProviderOnSoftToken::ImportKey(CK_SLOT_ID slot, const SoftKey& key,
                                     CK_OBJECT_HANDLE* privateKey) {
  RsaKeyImport import;
  import.file = key.file;
  import.id = key.id;
  import.containerName = key.name.empty() ? nullptr : key.name.c_str();
  import.sign = key.sign;
  import.decrypt = key.decrypt;
  import.withPublicKey = key.withPublicKey;
  if (ImportTestRsaKey(*m_control, slot, import, privateKey, nullptr) != CKR_OK) {
    return Fail("the key " + key.name + " (" + key.file + ") could not be imported");
  }
  if (!key.withCertificate) return true;
  const std::vector<uint8_t> certificate = ReadTestData(key.file + ".crt.der");
  if (certificate.empty()) return Fail("missing test certificate " + key.file);
  return ImportCertificate(slot, key.id, key.name, certificate);
}

bool CProviderOnSoftToken::ImportCertificate(CK_SLOT_ID slot, const std::string& id,
                                             const std::string& name,
                                             const std::vector<uint8_t>& value) {
  CK_OBJECT_HANDLE object = 0;
  if (ImportTestCertificate(*m_control, slot, id, name.empty() ? nullptr : name.c_str(), value,
                            &object) != CKR_OK) {
    return Fail("a certificate could not be imported");
  }
  return true;
}

bool CProviderOnSoftToken::Attach() {
  if (m_attached) return true;
  // Set before the work is done, so that Detach also frees a library that loaded but had no usable
  // export or table.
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
  // The table was handed out by the library, so the pointer is dropped before the library can go.
  // For the linked provider there is no module to free, and forgetting the table is all that
  // happens.
  m_table = nullptr;
  if (m_providerModule != nullptr) FreeLibrary(m_providerModule);
  m_providerModule = nullptr;
}
