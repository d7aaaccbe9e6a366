/*
 * Turns plain test structures into the control interface's requests and writes the registry values
 * through which the provider finds the token module. The functions hold no state between calls:
 * the module keeps the slots, objects and log, and the registry keeps the name. A fixture first
 * gets the interfaces and names the module, then adds a token, and only then imports keys and
 * certificates into its slot. Requests carry pointers to arguments and locals, which have to live
 * until the module's call returns.
 */
#include "common/soft_token_setup.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/posix/testing.h"
#include "provider/module_name_scrambler.h"

namespace {

const WCHAR kProductKey[] = QZR_W("Software\\Ostravel\\Korvane\\2.0\\");
// NameTokenModule writes the "Provider" value under this key and ForgetTokenModule clears the same
// one, so the two have to go on sharing the constant.
const WCHAR kModuleKey[] =
    QZR_W("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Korvane CSP Version 1.0");

template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

WString WideText(const std::string& text) {
  WString wide;
  // The step through uint8_t prevents sign extension where char is signed: the byte 0xE9 becomes
  // 0x00E9. Each byte gives one wide character, so UTF-8 beyond ASCII is not decoded.
  for (char c : text) wide.push_back(static_cast<WCHAR>(static_cast<uint8_t>(c)));
  return wide;
}

std::vector<uint8_t> ReadTestData(const std::string& name) {
  std::ifstream in(std::string(QZR_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  // A file that did not open yields no characters, so the vector is empty, just as for a file of
  // length zero. Callers take empty to mean missing.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

bool GetTokenModuleInterfaces(HMODULE module, const QZR_CONTROL_INTERFACE** control,
                              CK_FUNCTION_LIST** functions) {
  const auto getControl = Export<QZR_GetControlInterfaceFunction>(module, "QZR_GetControlInterface");
  const auto getFunctions = Export<CK_C_GetFunctionList>(module, "C_GetFunctionList");
  // Both exports are checked before either is called, so a module lacking one of them is not
  // called at all.
  return getControl != nullptr && getFunctions != nullptr && getControl(control) == CKR_OK &&
         getFunctions(functions) == CKR_OK;
}

bool NameTokenModule(const WString& fileName) {
  std::vector<uint8_t> scrambled;
  // A name that cannot be scrambled leaves the registry as it was, since this comes before the
  // first change.
  if (!ScrambleModuleName(fileName, &scrambled)) return false;
  // The results of the two clearing calls are not looked at; the write below alone decides the
  // answer.
  qzr_testing::ClearRegistryValue(kProductKey, QZR_W("Rebrand"));
  qzr_testing::ClearRegistryValue(kProductKey, QZR_W("TokenProfile"));
  return qzr_testing::SetRegistryBinary(kModuleKey, QZR_W("Provider"),
                                        std::vector<BYTE>(scrambled.begin(), scrambled.end())) ==
         ERROR_SUCCESS;
}

void ForgetTokenModule() { qzr_testing::ClearRegistryValue(kModuleKey, QZR_W("Provider")); }

CK_RV AddTestToken(const QZR_CONTROL_INTERFACE& control, CK_SLOT_ID slot,
                   const TestToken& token) {
  const CK_RV rv = control.AddSlot(slot, token.reader);
  // The slot has to exist before a token can be put in it. When the token is refused, the new slot
  // stays behind.
  return rv == CKR_OK ? InitTestToken(control, slot, token) : rv;
}

CK_RV InitTestToken(const QZR_CONTROL_INTERFACE& control, CK_SLOT_ID slot,
                    const TestToken& token) {
  // Zeroed first, so a null userPin leaves the PIN pointer null and its length 0, which stands for
  // a token without a user PIN.
  QZR_TOKEN_CONFIG config = {};
  config.label = token.label;
  if (token.userPin != nullptr) {
    config.userPin = reinterpret_cast<const CK_UTF8CHAR*>(token.userPin);
    config.userPinLen = static_cast<CK_ULONG>(std::strlen(token.userPin));
  }
  config.flags = token.flags;
  config.maxPinRetries = token.maxPinRetries;
  return control.InitToken(slot, &config);
}

CK_RV ImportTestRsaKey(const QZR_CONTROL_INTERFACE& control, CK_SLOT_ID slot,
                       const RsaKeyImport& key, CK_OBJECT_HANDLE* privateKey,
                       CK_OBJECT_HANDLE* publicKey) {
  // This buffer has to outlive the ImportRsaKey call below, because the request points into it and
  // does not own the bytes.
  const std::vector<uint8_t> der = ReadTestData(key.file + ".der");
  if (der.empty()) return CKR_GENERAL_ERROR;
  QZR_RSA_KEY_IMPORT import = {};
  import.key = der.data();
  import.keyLen = static_cast<CK_ULONG>(der.size());
  import.id = reinterpret_cast<const CK_BYTE*>(key.id.data());
  import.idLen = static_cast<CK_ULONG>(key.id.size());
  import.containerName = key.containerName;
  import.listed = key.listed ? CK_TRUE : CK_FALSE;
  import.sign = key.sign ? CK_TRUE : CK_FALSE;
  import.decrypt = key.decrypt ? CK_TRUE : CK_FALSE;
  import.withPublicKey = key.withPublicKey ? CK_TRUE : CK_FALSE;
  import.privateAttributes = key.privateAttributes.data();
  import.privateAttributeCount = static_cast<CK_ULONG>(key.privateAttributes.size());
  import.publicAttributes = key.publicAttributes.data();
  import.publicAttributeCount = static_cast<CK_ULONG>(key.publicAttributes.size());
  return control.ImportRsaKey(slot, &import, privateKey, publicKey);
}

CK_RV ImportTestCertificate(const QZR_CONTROL_INTERFACE& control, CK_SLOT_ID slot,
                            const std::string& id, const char* containerName,
                            const std::vector<uint8_t>& value, CK_OBJECT_HANDLE* object) {
  // An attribute holds the address of its value, so the constants need variables that last until
  // ImportObject returns.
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
  if (containerName != nullptr) {
    // Growing the vector may move the attributes but not the values they point to. Its data() is
    // taken only after this, so the pointer handed to the module is current.
    attributes.push_back({CKA_CONTAINER_NAME, const_cast<char*>(containerName),
                          static_cast<CK_ULONG>(std::strlen(containerName))});
  }
  return control.ImportObject(slot, attributes.data(), static_cast<CK_ULONG>(attributes.size()),
                              object);
}

std::vector<QZR_LOG_ENTRY> LoggedCalls(const QZR_CONTROL_INTERFACE& control) {
  std::vector<QZR_LOG_ENTRY> entries;
  const CK_ULONG count = control.GetLogCount();
  for (CK_ULONG i = 0; i < count; ++i) {
    QZR_LOG_ENTRY entry = {};
    // An entry the module does not hand out is left out, so the result can be shorter than the
    // count.
    if (control.GetLogEntry(i, &entry) == CKR_OK) entries.push_back(entry);
  }
  return entries;
}
