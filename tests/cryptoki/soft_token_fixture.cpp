#include "soft_token_fixture.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/posix/testing.h"
#include "provider/exports.h"
#include "provider/module_name_scrambler.h"

namespace {

const WCHAR kProductKey[] = QZR_W("Software\\Ostravel\\Korvane\\2.0\\");
const WCHAR kModuleKey[] =
    QZR_W("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Korvane CSP Version 1.0");

}  // namespace

std::vector<uint8_t> ReadTestData(const std::string& name) {
  std::ifstream in(std::string(QZR_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing test data " << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

const TestKeyFile& TestRsaKey(int index) {
  static const TestKeyFile kKeys[] = {
      {"rsa2048_a", 2048},
      {"rsa2048_b", 2048},
      {"rsa1024_a", 1024},
      {"rsa2047_a", 2047},
  };
  return kKeys[index];
}

const WCHAR SoftTokenTest::kModuleName[] = QZR_W("qzrpkcs1.dll");

WString Wide(const char* text) {
  WString wide;
  for (const char* p = text; *p; ++p) wide.push_back(static_cast<WCHAR>(static_cast<uint8_t>(*p)));
  return wide;
}

bool FindLoggedAttribute(const QZR_LOG_ENTRY& entry, CK_ATTRIBUTE_TYPE type,
                         std::string* value) {
  for (CK_ULONG i = 0; i < entry.attributeCount; ++i) {
    const QZR_LOG_ATTRIBUTE& attribute = entry.attributes[i];
    if (attribute.type != type) continue;
    value->assign(reinterpret_cast<const char*>(attribute.value),
                  attribute.value ? attribute.valueLen : 0);
    return true;
  }
  return false;
}

void SoftTokenTest::ConfigureModule(const WString& fileName) {
  std::vector<uint8_t> scrambled;
  ASSERT_TRUE(ScrambleModuleName(fileName, &scrambled));
  qzr_testing::ClearRegistryValue(kProductKey, QZR_W("Rebrand"));
  ASSERT_EQ(qzr_testing::SetRegistryBinary(kModuleKey, QZR_W("Provider"),
                                           std::vector<BYTE>(scrambled.begin(), scrambled.end())),
            ERROR_SUCCESS);
}

void SoftTokenTest::SetUp() {
  TakeModule();
  if (HasFatalFailure()) return;
  ASSERT_EQ(m_control->Reset(), CKR_OK);
  ConfigureModule(kModuleName);
  AttachProvider();
}

void SoftTokenTest::TakeModule() {
  m_module = LoadLibraryW(kModuleName);
  ASSERT_NE(m_module, nullptr) << "the software token module";
  const auto getControl = reinterpret_cast<QZR_GetControlInterfaceFunction>(
      reinterpret_cast<void*>(GetProcAddress(m_module, "QZR_GetControlInterface")));
  const auto getFunctions = reinterpret_cast<CK_C_GetFunctionList>(
      reinterpret_cast<void*>(GetProcAddress(m_module, "C_GetFunctionList")));
  ASSERT_NE(getControl, nullptr);
  ASSERT_NE(getFunctions, nullptr);
  ASSERT_EQ(getControl(&m_control), CKR_OK);
  ASSERT_EQ(getFunctions(&m_functions), CKR_OK);
}

void SoftTokenTest::DropModule() {
  if (m_module) FreeLibrary(m_module);
  m_module = nullptr;
  m_control = nullptr;
  m_functions = nullptr;
}

void SoftTokenTest::TearDown() {
  DetachProvider();
  qzr_testing::ClearRegistryValue(kModuleKey, QZR_W("Provider"));
  if (m_control) m_control->Reset();
  DropModule();
}

void SoftTokenTest::AttachProvider() {
  m_attached = true;
  ASSERT_EQ(GetKeyStorageInterface(QZR_W("Korvane Key Storage Provider"), &m_table, 0), 0);
  ASSERT_EQ(m_table->OpenProvider(&m_provider, QZR_W("Korvane Key Storage Provider"), 0),
            ERROR_SUCCESS);
}

void SoftTokenTest::DetachProvider() {
  if (!m_attached) return;
  // Freeing the last provider handle tears the token layer down.
  if (m_provider) m_table->FreeProvider(m_provider);
  m_provider = 0;
  m_attached = false;
}

void SoftTokenTest::RestartProvider() {
  DetachProvider();
  AttachProvider();
}

void SoftTokenTest::AddSlot(CK_SLOT_ID slot) {
  ASSERT_EQ(m_control->AddSlot(slot, "test reader"), CKR_OK);
}

void SoftTokenTest::AddToken(CK_SLOT_ID slot) {
  AddSlot(slot);
  InitToken(slot);
}

void SoftTokenTest::InitToken(CK_SLOT_ID slot) {
  static const CK_UTF8CHAR kPin[] = "1234";
  QZR_TOKEN_CONFIG config = {};
  config.label = "test token";
  config.userPin = kPin;
  config.userPinLen = 4;
  ASSERT_EQ(m_control->InitToken(slot, &config), CKR_OK);
}

CK_OBJECT_HANDLE SoftTokenTest::ImportKey(CK_SLOT_ID slot, const KeyImport& keyImport,
                                          CK_OBJECT_HANDLE* publicKey) {
  const std::vector<uint8_t> der = ReadTestData(TestRsaKey(keyImport.keyIndex).name + ".der");
  QZR_RSA_KEY_IMPORT import = {};
  import.key = der.data();
  import.keyLen = der.size();
  import.id = reinterpret_cast<const CK_BYTE*>(keyImport.id.data());
  import.idLen = keyImport.id.size();
  import.containerName = keyImport.containerName;
  import.listed = keyImport.listed ? CK_TRUE : CK_FALSE;
  import.sign = keyImport.sign ? CK_TRUE : CK_FALSE;
  import.decrypt = keyImport.decrypt ? CK_TRUE : CK_FALSE;
  import.withPublicKey = keyImport.withPublicKey ? CK_TRUE : CK_FALSE;
  import.privateAttributes = keyImport.privateAttributes.data();
  import.privateAttributeCount = keyImport.privateAttributes.size();
  import.publicAttributes = keyImport.publicAttributes.data();
  import.publicAttributeCount = keyImport.publicAttributes.size();
  CK_OBJECT_HANDLE privateKey = 0;
  EXPECT_EQ(m_control->ImportRsaKey(slot, &import, &privateKey, publicKey), CKR_OK);
  return privateKey;
}

CK_OBJECT_HANDLE SoftTokenTest::ImportCertificate(CK_SLOT_ID slot, const std::string& id,
                                                  const char* containerName,
                                                  const std::string& value) {
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
  CK_BBOOL yes = CK_TRUE;
  std::vector<CK_ATTRIBUTE> attributes = {
      {CKA_CLASS, &certificateClass, sizeof certificateClass},
      {CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_ID, const_cast<char*>(id.data()), static_cast<CK_ULONG>(id.size())},
      {CKA_VALUE, const_cast<char*>(value.data()), static_cast<CK_ULONG>(value.size())},
  };
  if (containerName) {
    attributes.push_back(
        {CKA_CONTAINER_NAME, const_cast<char*>(containerName), static_cast<CK_ULONG>(std::strlen(containerName))});
  }
  CK_OBJECT_HANDLE object = 0;
  EXPECT_EQ(m_control->ImportObject(slot, attributes.data(), attributes.size(), &object), CKR_OK);
  return object;
}

std::vector<QZR_LOG_ENTRY> SoftTokenTest::Log() const {
  std::vector<QZR_LOG_ENTRY> entries;
  const CK_ULONG count = m_control->GetLogCount();
  for (CK_ULONG i = 0; i < count; ++i) {
    QZR_LOG_ENTRY entry = {};
    if (m_control->GetLogEntry(i, &entry) == CKR_OK) entries.push_back(entry);
  }
  return entries;
}

std::vector<QZR_LOG_ENTRY> SoftTokenTest::Calls(const char* function) const {
  std::vector<QZR_LOG_ENTRY> calls;
  for (const QZR_LOG_ENTRY& entry : Log()) {
    if (std::strcmp(entry.function, function) == 0) calls.push_back(entry);
  }
  return calls;
}

size_t SoftTokenTest::IndexOf(const char* function, size_t from) const {
  const std::vector<QZR_LOG_ENTRY> log = Log();
  for (size_t i = from; i < log.size(); ++i) {
    if (std::strcmp(log[i].function, function) == 0) return i;
  }
  return std::string::npos;
}

SECURITY_STATUS SoftTokenTest::OpenKey(const WString& name, NCRYPT_KEY_HANDLE* key,
                                       DWORD flags) {
  return m_table->OpenKey(m_provider, key, name.c_str(), 0, flags);
}

SECURITY_STATUS SoftTokenTest::FreeKey(NCRYPT_KEY_HANDLE key) {
  return m_table->FreeKey(m_provider, key);
}

SECURITY_STATUS SoftTokenTest::GetDwordProperty(NCRYPT_KEY_HANDLE key, const WString& name,
                                                DWORD* value) {
  DWORD size = 0;
  return m_table->GetKeyProperty(m_provider, key, name.c_str(), reinterpret_cast<PBYTE>(value),
                                 sizeof *value, &size, 0);
}

bool SoftTokenTest::WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(20);
  }
  return true;
}

void SoftTokenTest::Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
