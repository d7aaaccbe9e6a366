/*
 * Builds the process-wide setting in which the key storage provider runs against software tokens,
 * and tears it down at exit. The order is fixed: the registry file and modules come first, then
 * the tokens, made through the control interface that loading yields, then the provider handle and
 * the keys. A first signature through the provider logs a token in, and the token's call log then
 * reveals the session and key object for direct calls. Failures are kept as text for each part;
 * one in the provider part stops the later steps and is reported for the other parts too.
 */
#include "bench/provider_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "pindialog/pin_dialog_control.h"
#include "platform/posix/testing.h"
#include "platform/win32.h"
#include "provider/module_name_scrambler.h"

namespace {

// Used twice: the tokens are initialised with it and the PIN dialog is given it to answer with, so
// both sides agree and the logins succeed.
const char kUserPin[] = "123456";
// Lookup tokens take 1 to 4 (1 + 0 to 1 + 3) and signing tokens 5 and 6. The bases are written
// out, not computed, so raising either token count means moving the slots after it.
constexpr CK_SLOT_ID kFirstLookupSlot = 1;
constexpr int kLookupTokens = 4;
constexpr int kKeysPerLookupToken = 128;  // as many as the provider lists on a token
constexpr CK_SLOT_ID kFirstSigningSlot = 5;
constexpr CK_SLOT_ID kExportSlot = 7;
constexpr CK_SLOT_ID kEcdsaSigningSlot = 8;
constexpr uint32_t kP256SignatureBytes = 64;  // r || s
const char kEcdsaSigningKeyName[] = "sign-ecdsa";
// Indexed by signing token. The first must stay the key that the stored signature and ciphertext
// were made for. A larger kSigningTokens needs a name added here, or SetUpTokens would build a
// std::string from a null pointer.
const char* const kSigningKeyFiles[CProviderFixture::kSigningTokens] = {"rsa2048_a", "rsa2048_b"};
const char kExportedKeyName[] = "export-again";

// A file that cannot be opened gives an empty vector, not an error, so callers find a missing file
// by testing the size or the contents.
std::vector<uint8_t> ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(QZR_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string LookupKeyName(int token, int index) {
  char name[64];
  std::snprintf(name, sizeof(name), "lookup-%d-%03d", token + 1, index);
  return name;
}

std::string SigningKeyName(int token) { return std::string("sign-") + char('a' + token); }

// Called once to import the keys and again to hand out their names, so both sides must go through
// it. Index 7 gives "export-first-007".
std::string FreshExportKeyName(int index) {
  char name[64];
  std::snprintf(name, sizeof(name), "export-first-%03d", index);
  return name;
}

// The registry file the provider library reads its configuration from; gone at exit.
std::string g_registryFile;

// Exit handlers run in reverse order of registration. This one is registered before
// UnloadProvider, so the file is still there while the provider is being unloaded.
void RemoveRegistryFile() {
  if (!g_registryFile.empty()) std::remove(g_registryFile.c_str());
}

// A name the module does not export gives a null pointer, which callers must test before calling
// it.
template <typename Function>
Function Symbol(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The attribute points at the caller's value without copying it, so that value must outlive the
// call that reads the attribute. The const_cast is there because CK_ATTRIBUTE holds a non-const
// pointer.
CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) {
  return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(length)};
}

}  // namespace

// Turns each byte into one wide unit without decoding, so the text must be ASCII, as the key names
// here are.
WString Wide(const std::string& text) { return WString(text.begin(), text.end()); }

// The constructor must not call this, directly or through a helper: entering the static's
// initialisation again from within is undefined. UnloadProvider may, as it runs at exit.
CProviderFixture& CProviderFixture::Instance() {
  // Never destroyed: the provider stays loaded until the process ends, as under CNG.
  static CProviderFixture* fixture = new CProviderFixture;
  return *fixture;
}

// The results of the three later steps are dropped on purpose, because Fail has already stored the
// reason under the step's own part. They run only after SetUpProvider succeeds, since they use the
// table and the provider handle.
CProviderFixture::CProviderFixture() {
  if (SetUpProvider()) {
    OpenSigningKeys();
    CheckExport();
    OpenEcdsaSigningKey();
  }
  // Registered after the token's and the dialog's own statics were made, so it runs
  // before they are destroyed: the provider is unloaded, as the router would unload it,
  // while the modules it calls at its detach are still whole.
  if (m_providerModule != nullptr) std::atexit(UnloadProvider);
}

// Handles are released through the function table, whose entries lead into the module, so this has
// to happen before FreeLibrary. Afterwards the table pointer would dangle and is cleared.
void CProviderFixture::UnloadProvider() {
  CProviderFixture& fixture = Instance();
  fixture.FreeHandles();
  FreeLibrary(fixture.m_providerModule);
  fixture.m_providerModule = nullptr;
  fixture.m_table = nullptr;
}

// Without a provider handle no key can have been opened, so the early return loses nothing. Keys
// go before the provider they belong to, and zeroing the handles makes a second call harmless.
void CProviderFixture::FreeHandles() {
  if (m_table == nullptr || m_provider == 0) return;
  for (Signer& signer : m_signers) {
    if (signer.key != 0) m_table->FreeKey(m_provider, signer.key);
    signer.key = 0;
  }
  if (m_ecdsaSigner.key != 0) m_table->FreeKey(m_provider, m_ecdsaSigner.key);
  m_ecdsaSigner.key = 0;
  if (m_exportedKey != 0) m_table->FreeKey(m_provider, m_exportedKey);
  m_exportedKey = 0;
  m_table->FreeProvider(m_provider);
  m_provider = 0;
}

// A provider failure hides the part's own state. If the test keys are missing, for example,
// Error(kExport) returns that message although nothing was stored under kExport.
const std::string& CProviderFixture::Error(Part part) const {
  return m_errors[kProvider].empty() ? m_errors[part] : m_errors[kProvider];
}

// Keeps the first message for a part, which is nearest the cause. The constant false lets callers
// fail and return in one statement.
bool CProviderFixture::Fail(Part part, const std::string& what) {
  if (m_errors[part].empty()) m_errors[part] = what;
  return false;
}

bool CProviderFixture::SetUpProvider() {
  m_hash = ReadDataFile("vectors/sha256_abc.bin");
  m_digestInfo = ReadDataFile("vectors/digestinfo_sha256_abc.bin");
  m_ciphertext = ReadDataFile("vectors/pkcs1_encrypted.bin");
  m_plaintext = ReadDataFile("vectors/message.txt");
  // A DigestInfo for SHA-256 is a 19-byte prefix and the 32-byte hash, hence 51. The ciphertext is
  // as long as the 2048-bit modulus, 256 bytes.
  if (m_hash.size() != 32 || m_digestInfo.size() != 51 || m_ciphertext.size() != kSignatureBytes) {
    return Fail(kProvider, std::string("test vectors missing in ") + QZR_TEST_DATA_DIR);
  }
  // SetUpTokens works through m_control, which LoadLibraries fills in, so the order of this ||
  // matters.
  if (!LoadLibraries() || !SetUpTokens()) return false;
  if (m_table->OpenProvider(&m_provider, QZR_W("Korvane Key Storage Provider"), 0) != 0) {
    return Fail(kProvider, "OpenProvider failed");
  }
  for (int token = 0; token < kSigningTokens; ++token) {
    if (m_table->OpenKey(m_provider, &m_signers[token].key, Wide(SigningKeyName(token)).c_str(),
                         0, 0) != 0) {
      return Fail(kProvider, "OpenKey of a signing key failed");
    }
  }
  return true;
}

bool CProviderFixture::LoadLibraries() {
  // The configuration names the built token by its full path, as a test machine would.
  char path[] = "/tmp/qzr-bench-registry-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return Fail(kProvider, "cannot make the registry file");
  const char header[] = "REGEDIT4\n\n";
  // The terminating zero is left out, so 10 bytes go to the file; a short write counts as a
  // failure.
  const bool written = write(file, header, sizeof(header) - 1) == sizeof(header) - 1;
  close(file);
  // The name is stored and the removal registered before the write is judged, so the file is also
  // removed when writing it failed.
  g_registryFile = path;
  std::atexit(RemoveRegistryFile);
  if (!written) return Fail(kProvider, "cannot write the registry file");
  // Set before the registry value is written and before the modules are loaded, since it tells
  // them which file to use. setenv copies the string, so the local array may go out of scope.
  setenv("QZR_REGISTRY", path, 1);
  std::vector<uint8_t> scrambled;
  if (!ScrambleModuleName(Wide(QZR_TOKEN_LIBRARY), &scrambled) ||
      qzr_testing::SetRegistryBinary(QZR_W("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\"
                                           "Korvane CSP Version 1.0"),
                                     QZR_W("Provider"), scrambled) != ERROR_SUCCESS) {
    return Fail(kProvider, "cannot write the Provider value");
  }

  // Loaded first under their full paths, so that the provider's loads by bare name find
  // these very modules.
  HMODULE token = LoadLibraryW(Wide(QZR_TOKEN_LIBRARY).c_str());
  HMODULE dialog = LoadLibraryW(Wide(QZR_DIALOG_LIBRARY).c_str());
  if (token == nullptr || dialog == nullptr) {
    return Fail(kProvider, "cannot load the token or PIN dialog");
  }
  auto getFunctionList = Symbol<CK_C_GetFunctionList>(token, "C_GetFunctionList");
  auto getControl = Symbol<QZR_GetControlInterfaceFunction>(token, "QZR_GetControlInterface");
  auto getDialogControl = Symbol<DLG_GET_TEST_CONTROL>(dialog, "DLG_GetTestControl");
  const DLG_TEST_CONTROL* dialogControl = nullptr;
  // Evaluated left to right: each entry is tested for null just before its call, and the calls
  // fill m_token and m_control on the way.
  if (getFunctionList == nullptr || getFunctionList(&m_token) != CKR_OK ||
      getControl == nullptr || getControl(&m_control) != CKR_OK || getDialogControl == nullptr ||
      getDialogControl(&dialogControl) != 0) {
    return Fail(kProvider, "the token or PIN dialog lacks its entries");
  }
  // One login per signing token, the ECDSA one too, each answered at once.
  dialogControl->SetHeadless(1);
  // Two signing tokens and the ECDSA one make 3 PINs. A further token that logs in needs one more
  // here.
  for (int i = 0; i < kSigningTokens + 1; ++i) dialogControl->QueuePin(kUserPin);

  HMODULE provider = LoadLibraryW(Wide(QZR_PROVIDER_LIBRARY).c_str());
  if (provider == nullptr) return Fail(kProvider, "cannot load the provider");
  // Stored before the interface is asked for, so the constructor still registers the unload if
  // that fails. FreeHandles then returns at once, the table being null.
  m_providerModule = provider;
  using GetInterface = NTSTATUS(WINAPI*)(LPCWSTR, NCRYPT_KEY_STORAGE_FUNCTION_TABLE**, DWORD);
  auto getInterface = Symbol<GetInterface>(provider, "GetKeyStorageInterface");
  if (getInterface == nullptr ||
      getInterface(QZR_W("Korvane Key Storage Provider"), &m_table, 0) != 0 ||
      m_table == nullptr) {
    return Fail(kProvider, "GetKeyStorageInterface failed");
  }
  return true;
}

// Starts from a reset token module and stops at the first failure, except for the ECDSA token,
// which reports under its own part. The lookup and export keys share one RSA key and differ just
// in name and ID, so a single key file serves for 512 lookup keys.
bool CProviderFixture::SetUpTokens() {
  if (m_control->Reset() != CKR_OK) return Fail(kProvider, "token reset failed");
  const std::vector<uint8_t> keyA = ReadDataFile("rsa2048_a.der");
  const std::vector<uint8_t> certificateA = ReadDataFile("rsa2048_a.crt.der");
  if (keyA.empty() || certificateA.empty()) return Fail(kProvider, "test keys missing");

  QZR_TOKEN_CONFIG config = {};
  config.userPin = reinterpret_cast<const CK_UTF8CHAR*>(kUserPin);
  config.userPinLen = static_cast<CK_ULONG>(std::strlen(kUserPin));
  auto addToken = [&](CK_SLOT_ID slot) {
    return m_control->AddSlot(slot, "bench reader") == CKR_OK &&
           m_control->InitToken(slot, &config) == CKR_OK;
  };
  // The name doubles as the key's ID and its container name. Without withPublicKey the public half
  // must come from elsewhere, which is what the export keys rely on.
  auto importKey = [&](CK_SLOT_ID slot, const std::vector<uint8_t>& key, const std::string& name,
                       bool withPublicKey) {
    QZR_RSA_KEY_IMPORT import = {};
    import.key = key.data();
    import.keyLen = static_cast<CK_ULONG>(key.size());
    import.id = reinterpret_cast<const CK_BYTE*>(name.data());
    import.idLen = static_cast<CK_ULONG>(name.size());
    import.containerName = name.c_str();
    import.listed = CK_TRUE;
    import.sign = CK_TRUE;
    import.decrypt = CK_TRUE;
    import.withPublicKey = withPublicKey ? CK_TRUE : CK_FALSE;
    return m_control->ImportRsaKey(slot, &import, nullptr, nullptr) == CKR_OK;
  };
  // A certificate with the key's CKA_ID: the key's name and its public key come from it.
  auto importCertificate = [&](CK_SLOT_ID slot, const std::string& name) {
    const CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    const CK_CERTIFICATE_TYPE type = CKC_X_509;
    const CK_BBOOL yes = CK_TRUE;
    // The ID equals the one importKey gives for the same name, and that ties the two together. The
    // certificate belongs to keyA, so it fits only keys imported from keyA.
    const CK_ATTRIBUTE attributes[] = {
        Attribute(CKA_CLASS, &objectClass, sizeof(objectClass)),
        Attribute(CKA_TOKEN, &yes, sizeof(yes)),
        Attribute(CKA_CERTIFICATE_TYPE, &type, sizeof(type)),
        Attribute(CKA_ID, name.data(), name.size()),
        Attribute(CKA_VALUE, certificateA.data(), certificateA.size()),
        Attribute(CKA_CONTAINER_NAME, name.data(), name.size()),
    };
    return m_control->ImportObject(slot, attributes, sizeof(attributes) / sizeof(attributes[0]),
                                   nullptr) == CKR_OK;
  };

  for (int token = 0; token < kLookupTokens; ++token) {
    const CK_SLOT_ID slot = kFirstLookupSlot + token;
    if (!addToken(slot)) return Fail(kProvider, "cannot make a lookup token");
    for (int index = 0; index < kKeysPerLookupToken; ++index) {
      if (!importKey(slot, keyA, LookupKeyName(token, index), false)) {
        return Fail(kProvider, "cannot import a lookup key");
      }
    }
  }
  // Token 3 and index 127 give "lookup-4-127", the last key imported on the last lookup token.
  m_lastLookupKeyName = Wide(LookupKeyName(kLookupTokens - 1, kKeysPerLookupToken - 1));
  for (int token = 0; token < kSigningTokens; ++token) {
    const std::vector<uint8_t> key = ReadDataFile(std::string(kSigningKeyFiles[token]) + ".der");
    if (!addToken(kFirstSigningSlot + token) ||
        !importKey(kFirstSigningSlot + token, key, SigningKeyName(token), true)) {
      return Fail(kProvider, "cannot make a signing token");
    }
  }
  // The null argument takes the mechanism out of the list of slot 6 (5 + 1).
  if (m_control->SetMechanism(kFirstSigningSlot + 1, CKM_RSA_PKCS_PSS, nullptr) != CKR_OK) {
    return Fail(kProvider, "cannot take PSS out of the second signing token's list");
  }
  if (!addToken(kExportSlot) || !importKey(kExportSlot, keyA, kExportedKeyName, false) ||
      !importCertificate(kExportSlot, kExportedKeyName)) {
    return Fail(kProvider, "cannot make the export token");
  }
  for (int index = 0; index < kFreshExportKeys; ++index) {
    const std::string name = FreshExportKeyName(index);
    if (!importKey(kExportSlot, keyA, name, false) || !importCertificate(kExportSlot, name)) {
      return Fail(kProvider, "cannot import an export key");
    }
  }
  // Its own part: a token without EC keys leaves the RSA benchmarks measurable.
  SetUpEcdsaToken();
  return true;
}

// Fields left unset, decrypt among them, stay zero from the braces. An empty key file is caught
// before the slot is added.
bool CProviderFixture::SetUpEcdsaToken() {
  const std::vector<uint8_t> key = ReadDataFile("ec_p256_a.der");
  QZR_TOKEN_CONFIG config = {};
  config.userPin = reinterpret_cast<const CK_UTF8CHAR*>(kUserPin);
  config.userPinLen = static_cast<CK_ULONG>(std::strlen(kUserPin));
  QZR_KEY_IMPORT import = {};
  import.key = key.data();
  import.keyLen = static_cast<CK_ULONG>(key.size());
  import.id = reinterpret_cast<const CK_BYTE*>(kEcdsaSigningKeyName);
  import.idLen = static_cast<CK_ULONG>(std::strlen(kEcdsaSigningKeyName));
  import.containerName = kEcdsaSigningKeyName;
  import.listed = CK_TRUE;
  import.sign = CK_TRUE;
  import.withPublicKey = CK_TRUE;
  if (key.empty() || m_control->AddSlot(kEcdsaSigningSlot, "bench reader") != CKR_OK ||
      m_control->InitToken(kEcdsaSigningSlot, &config) != CKR_OK ||
      m_control->ImportEcKey(kEcdsaSigningSlot, &import, nullptr, nullptr) != CKR_OK) {
    return Fail(kEcdsaSigning, "cannot make the ECDSA signing token");
  }
  return true;
}

// The provider does not hand out its PKCS #11 handles, so they are recovered from the log: clear
// it, sign once, then take the session and object from the newest C_SignInit.
bool CProviderFixture::OpenSigningKeys() {
  const std::vector<uint8_t> expected = ReadDataFile("vectors/pkcs1_signature_sha256_abc.bin");
  for (int token = 0; token < kSigningTokens; ++token) {
    Signer& signer = m_signers[token];
    // The first signature logs the session in; the log then names its session and key.
    m_control->ClearLog();
    BCRYPT_PKCS1_PADDING_INFO padding = {QZR_W("SHA256")};
    std::vector<uint8_t> signature(kSignatureBytes);
    DWORD length = 0;
    if (m_table->SignHash(m_provider, signer.key, &padding, m_hash.data(),
                          static_cast<DWORD>(m_hash.size()), signature.data(), kSignatureBytes,
                          &length, NCRYPT_PAD_PKCS1_FLAG) != 0 ||
        length != kSignatureBytes) {
      return Fail(kSigning, "SignHash through the provider failed");
    }
    // PKCS #1 v1.5 signatures are deterministic, so the bytes can be compared. The stored
    // signature is for the first key; the second token is checked by status and length. A missing
    // vector file also ends here, as an empty vector differs.
    if (token == 0 && signature != expected) {
      return Fail(kSigning, "the provider's signature is wrong");
    }
    // Walks the log from the newest entry. The index is unsigned, so it is tested before it is
    // lowered: a count of 3 visits 2, 1, 0, and a count of 0 visits nothing.
    for (CK_ULONG i = m_control->GetLogCount(); i-- > 0;) {
      QZR_LOG_ENTRY entry;
      if (m_control->GetLogEntry(i, &entry) == CKR_OK &&
          std::strcmp(entry.function, "C_SignInit") == 0) {
        signer.session = entry.session;
        signer.privateKey = entry.object;
        break;
      }
    }
    if (signer.session == CK_INVALID_HANDLE) {
      return Fail(kSigning, "no C_SignInit in the token's log");
    }
  }
  return true;
}

bool CProviderFixture::OpenEcdsaSigningKey() {
  // SetUpEcdsaToken may have failed without stopping the setup; its message is then already stored
  // and there is no key to open.
  if (!m_errors[kEcdsaSigning].empty()) return false;
  if (m_table->OpenKey(m_provider, &m_ecdsaSigner.key, Wide(kEcdsaSigningKeyName).c_str(), 0,
                       0) != 0) {
    return Fail(kEcdsaSigning, "OpenKey of the ECDSA signing key failed");
  }
  // The first signature logs the session in; the log then shows the token's ECDSA.
  m_control->ClearLog();
  std::vector<uint8_t> signature(kP256SignatureBytes);
  DWORD length = 0;
  // ECDSA has no padding, hence the null padding info and zero flags. Its signatures normally vary
  // from run to run, so the length is checked and not the bytes.
  if (m_table->SignHash(m_provider, m_ecdsaSigner.key, nullptr, m_hash.data(),
                        static_cast<DWORD>(m_hash.size()), signature.data(),
                        kP256SignatureBytes, &length, 0) != 0 ||
      length != kP256SignatureBytes) {
    return Fail(kEcdsaSigning, "ECDSA SignHash through the provider failed");
  }
  for (CK_ULONG i = m_control->GetLogCount(); i-- > 0;) {
    QZR_LOG_ENTRY entry;
    // Asking for CKM_ECDSA as well proves that the token itself made the signature with the
    // mechanism a direct call would use.
    if (m_control->GetLogEntry(i, &entry) == CKR_OK &&
        std::strcmp(entry.function, "C_SignInit") == 0 && entry.mechanism == CKM_ECDSA) {
      m_ecdsaSigner.session = entry.session;
      m_ecdsaSigner.privateKey = entry.object;
      return true;
    }
  }
  return Fail(kEcdsaSigning, "no C_SignInit with CKM_ECDSA in the token's log");
}

// Besides checking the export, this makes the provider read the key's certificate once, so
// ExportedKey() stands for the repeated case and the fresh names for the first one.
bool CProviderFixture::CheckExport() {
  if (m_table->OpenKey(m_provider, &m_exportedKey, Wide(kExportedKeyName).c_str(), 0, 0) != 0) {
    return Fail(kExport, "OpenKey of the export key failed");
  }
  uint8_t blob[512];
  DWORD length = 0;
  if (m_table->ExportKey(m_provider, m_exportedKey, 0, QZR_W("RSAPUBLICBLOB"), nullptr, blob,
                         sizeof(blob), &length, 0) != 0 ||
      length != 283) {
    return Fail(kExport, "ExportKey of a certificate-only key failed");
  }
  return true;
}

// Hands out indexes 0 to 99 and then returns false, leaving name untouched. A name is used up even
// if the caller does not export it, and the plain counter means calls must not overlap between
// threads.
bool CProviderFixture::NextFreshExportKeyName(WString* name) {
  if (m_freshExportKeysUsed >= kFreshExportKeys) return false;
  *name = Wide(FreshExportKeyName(m_freshExportKeysUsed++));
  return true;
}

void CProviderFixture::ClearTokenLog() const {
  // The control interface stays null if setup failed before the token was loaded; clearing is then
  // a no-op.
  if (m_control != nullptr) m_control->ClearLog();
}
