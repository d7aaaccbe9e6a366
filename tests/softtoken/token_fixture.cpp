#include "tests/softtoken/token_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace qzr::softtoken::testing {

const char kUserPin[] = "123456";

Bytes ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(QZR_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing test data " << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void TokenTest::SetUp() {
  ASSERT_EQ(C_GetFunctionList(&functions_), CKR_OK);
  ASSERT_EQ(QZR_GetControlInterface(&control_), CKR_OK);
  ASSERT_EQ(control_->version, QZR_CONTROL_VERSION);
  ASSERT_EQ(control_->Reset(), CKR_OK);
  CK_C_INITIALIZE_ARGS args = {};
  args.flags = CKF_OS_LOCKING_OK;
  ASSERT_EQ(functions_->C_Initialize(&args), CKR_OK);
}

void TokenTest::TearDown() {
  functions_->C_Finalize(nullptr);
  control_->Reset();
}

void TokenTest::AddToken(CK_SLOT_ID slot, const char* label, CK_FLAGS flags) {
  ASSERT_EQ(control_->AddSlot(slot, "Test reader"), CKR_OK);
  QZR_TOKEN_CONFIG config = {};
  config.label = label;
  config.userPin = reinterpret_cast<const CK_UTF8CHAR*>(kUserPin);
  config.userPinLen = static_cast<CK_ULONG>(std::strlen(kUserPin));
  config.flags = flags;
  ASSERT_EQ(control_->InitToken(slot, &config), CKR_OK);
}

ImportedKey TokenTest::ImportKey(CK_SLOT_ID slot, const std::string& file,
                                 const std::string& id, bool sign, bool decrypt,
                                 bool withPublicKey) {
  Bytes der = ReadDataFile(file + ".der");
  QZR_RSA_KEY_IMPORT import = {};
  import.key = der.data();
  import.keyLen = static_cast<CK_ULONG>(der.size());
  import.id = reinterpret_cast<const CK_BYTE*>(id.data());
  import.idLen = static_cast<CK_ULONG>(id.size());
  import.containerName = id.c_str();
  import.listed = CK_TRUE;
  import.sign = sign ? CK_TRUE : CK_FALSE;
  import.decrypt = decrypt ? CK_TRUE : CK_FALSE;
  import.withPublicKey = withPublicKey ? CK_TRUE : CK_FALSE;
  ImportedKey key;
  EXPECT_EQ(control_->ImportRsaKey(slot, &import, &key.privateKey, &key.publicKey), CKR_OK);
  return key;
}

CK_SESSION_HANDLE TokenTest::OpenSession(CK_SLOT_ID slot, bool readWrite) {
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
  EXPECT_EQ(functions_->C_OpenSession(slot, flags, nullptr, nullptr, &session), CKR_OK);
  return session;
}

void TokenTest::Login(CK_SESSION_HANDLE session, const char* pin) {
  EXPECT_EQ(functions_->C_Login(session, CKU_USER,
                                reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin)),
                                static_cast<CK_ULONG>(std::strlen(pin))),
            CKR_OK);
}

Bytes TokenTest::ReadAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                               CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE attribute = {type, nullptr, 0};
  EXPECT_EQ(functions_->C_GetAttributeValue(session, object, &attribute, 1), CKR_OK);
  Bytes value(attribute.ulValueLen);
  attribute.pValue = value.data();
  EXPECT_EQ(functions_->C_GetAttributeValue(session, object, &attribute, 1), CKR_OK);
  value.resize(attribute.ulValueLen);
  return value;
}

std::vector<CK_OBJECT_HANDLE> TokenTest::Find(CK_SESSION_HANDLE session,
                                              std::vector<CK_ATTRIBUTE> attributes) {
  std::vector<CK_OBJECT_HANDLE> found(64);
  CK_ULONG count = 0;
  EXPECT_EQ(functions_->C_FindObjectsInit(session, attributes.data(),
                                          static_cast<CK_ULONG>(attributes.size())),
            CKR_OK);
  EXPECT_EQ(functions_->C_FindObjects(session, found.data(),
                                      static_cast<CK_ULONG>(found.size()), &count),
            CKR_OK);
  EXPECT_EQ(functions_->C_FindObjectsFinal(session), CKR_OK);
  found.resize(count);
  return found;
}

std::vector<LoggedCall> TokenTest::Logged(const std::string& function) {
  std::vector<LoggedCall> calls;
  CK_ULONG count = control_->GetLogCount();
  for (CK_ULONG i = 0; i < count; ++i) {
    LoggedCall call;
    EXPECT_EQ(control_->GetLogEntry(i, &call.entry), CKR_OK);
    if (function != call.entry.function) continue;
    for (CK_ULONG a = 0; a < call.entry.attributeCount; ++a) {
      const QZR_LOG_ATTRIBUTE& attribute = call.entry.attributes[a];
      call.attributes.push_back(attribute);
      call.values.push_back(attribute.value
                                ? Bytes(attribute.value, attribute.value + attribute.valueLen)
                                : Bytes());
    }
    calls.push_back(call);
  }
  return calls;
}

}  // namespace qzr::softtoken::testing
