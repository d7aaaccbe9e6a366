/*
 * Drives the token through two tables: the PKCS #11 function list, and a control interface that
 * sets up slots, tokens and keys without a session. SetUp fetches both and resets the module
 * before C_Initialize; TearDown finalizes and resets it again. A test then usually goes from
 * AddToken through a key and OpenSession to Login and the calls it is about. SignWith and
 * GenerateEcKey return the module's code for the test to judge, while OpenSession, Login,
 * ReadAttribute and Find check it themselves.
 */
#include "tests/softtoken/token_fixture.h"

#include <cstring>

namespace qzr::softtoken::testing {

const char kUserPin[] = "123456";

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Tests pick curves by index, 0 for P-256 and 1 for P-384, so the order has to stay. The last
// number is the size of one coordinate in bytes: 521 bits round up to 66.
const std::vector<TestCurve>& TestCurves() {
  // 1.2.840.10045.3.1.7, 1.3.132.0.34 and 1.3.132.0.35.
  static const std::vector<TestCurve> kCurves = {
      {"P-256", "prime256v1", {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, 32},
      {"P-384", "secp384r1", {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}, 48},
      {"P-521", "secp521r1", {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}, 66},
  };
  return kCurves;
}

void TokenTest::SetUp() {
  ASSERT_EQ(C_GetFunctionList(&functions_), CKR_OK);
  ASSERT_EQ(QZR_GetControlInterface(&control_), CKR_OK);
  // Checked before any function of the table is called, since another version may lay the table
  // out differently.
  ASSERT_EQ(control_->version, QZR_CONTROL_VERSION);
  ASSERT_EQ(control_->Reset(), CKR_OK);
  CK_C_INITIALIZE_ARGS args = {};
  // Tells the module that it may be called from several threads and can lock with the system's own
  // primitives.
  args.flags = CKF_OS_LOCKING_OK;
  ASSERT_EQ(functions_->C_Initialize(&args), CKR_OK);
}

void TokenTest::TearDown() {
  functions_->C_Finalize(nullptr);
  control_->Reset();
}

void TokenTest::AddToken(CK_SLOT_ID slot, const char* label, CK_FLAGS flags) {
  TestToken token;
  token.reader = "Test reader";
  token.label = label;
  token.userPin = kUserPin;
  token.flags = flags;
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(AddTestToken(*control_, slot, token), CKR_OK);
}

ImportedKey TokenTest::ImportKey(CK_SLOT_ID slot, const std::string& file,
                                 const std::string& id, bool sign, bool decrypt,
                                 bool withPublicKey) {
  RsaKeyImport import;
  import.file = file;
  import.id = id;
  import.containerName = id.c_str();
  import.sign = sign;
  import.decrypt = decrypt;
  import.withPublicKey = withPublicKey;
  ImportedKey key;
  // An EXPECT, because an ASSERT can only stand in a function that returns void.
  EXPECT_EQ(ImportTestRsaKey(*control_, slot, import, &key.privateKey, &key.publicKey), CKR_OK);
  return key;
}

// Returns the point in the form of CKA_EC_POINT, a DER OCTET STRING around 04 X Y. The point is
// the last thing in a public key file, so it is cut from the end without parsing the rest. A file
// that is too short gives empty Bytes.
Bytes EcPointOfKeyFile(const std::string& name, const TestCurve& curve) {
  const Bytes spki = ReadTestData(name + ".pub.der");
  const size_t size = 1 + 2 * curve.size;
  if (spki.size() <= size) return Bytes();
  // A DER length below 128 takes one byte, and a longer one here needs 81 in front. P-256 has 65
  // bytes and begins 04 41; P-521 has 133 and begins 04 81 85.
  Bytes point = size < 0x80 ? Bytes{0x04, static_cast<CK_BYTE>(size)}
                            : Bytes{0x04, 0x81, static_cast<CK_BYTE>(size)};
  point.insert(point.end(), spki.end() - static_cast<std::ptrdiff_t>(size), spki.end());
  return point;
}

CK_RV TokenTest::GenerateEcKey(CK_SESSION_HANDLE session, const Bytes& ecParams,
                               const std::string& id, ImportedKey* pair) {
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY, privateClass = CKO_PRIVATE_KEY;
  CK_KEY_TYPE ec = CKK_EC;
  CK_ATTRIBUTE publicTemplate[] = {
      {CKA_CLASS, &publicClass, sizeof(publicClass)},
      {CKA_KEY_TYPE, &ec, sizeof(ec)},
      {CKA_TOKEN, &yes, 1},
      {CKA_PRIVATE, &no, 1},
      {CKA_VERIFY, &yes, 1},
      {CKA_ID, const_cast<char*>(id.data()), static_cast<CK_ULONG>(id.size())},
      {CKA_EC_PARAMS, const_cast<CK_BYTE*>(ecParams.data()),
       static_cast<CK_ULONG>(ecParams.size())},
  };
  CK_ATTRIBUTE privateTemplate[] = {
      {CKA_CLASS, &privateClass, sizeof(privateClass)},
      {CKA_KEY_TYPE, &ec, sizeof(ec)},
      {CKA_TOKEN, &yes, 1},
      {CKA_PRIVATE, &yes, 1},
      {CKA_SENSITIVE, &yes, 1},
      {CKA_SIGN, &yes, 1},
      {CKA_ID, const_cast<char*>(id.data()), static_cast<CK_ULONG>(id.size())},
  };
  CK_MECHANISM mechanism = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  // The counts are numbers of attributes and not bytes, hence the divisions.
  return functions_->C_GenerateKeyPair(session, &mechanism, publicTemplate,
                                       sizeof(publicTemplate) / sizeof(publicTemplate[0]),
                                       privateTemplate,
                                       sizeof(privateTemplate) / sizeof(privateTemplate[0]),
                                       &pair->publicKey, &pair->privateKey);
}

void KeySessionTest::SetUp() {
  TokenTest::SetUp();
  // A fatal failure in the base SetUp only returns from that function. Without this check the
  // calls below would go on with a module that was not set up.
  if (HasFatalFailure()) return;
  AddToken(slot_);
  key_ = ImportKey(slot_, "rsa2048_a", "key-a");
  session_ = OpenSession(slot_);
}

CK_SESSION_HANDLE TokenTest::OpenSession(CK_SLOT_ID slot, bool readWrite) {
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  // PKCS #11 requires CKF_SERIAL_SESSION for every session, read-only ones included.
  CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
  EXPECT_EQ(functions_->C_OpenSession(slot, flags, nullptr, nullptr, &session), CKR_OK);
  return session;
}

CK_RV TokenTest::SignWith(CK_SESSION_HANDLE session, CK_MECHANISM mechanism,
                          CK_OBJECT_HANDLE key, const Bytes& data, Bytes* signature) {
  CK_RV rv = functions_->C_SignInit(session, &mechanism, key);
  if (rv != CKR_OK) return rv;
  // 512 bytes hold an RSA signature of up to 4096 bits.
  signature->assign(512, 0);
  CK_ULONG size = static_cast<CK_ULONG>(signature->size());
  rv = functions_->C_Sign(session, const_cast<CK_BYTE*>(data.data()),
                          static_cast<CK_ULONG>(data.size()), signature->data(), &size);
  // A failed C_Sign leaves the signature empty, while a failed C_SignInit returns earlier and
  // leaves the caller's bytes as they were.
  signature->resize(rv == CKR_OK ? size : 0);
  return rv;
}

void TokenTest::Login(CK_SESSION_HANDLE session, const char* pin) {
  EXPECT_EQ(functions_->C_Login(session, CKU_USER,
                                reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin)),
                                static_cast<CK_ULONG>(std::strlen(pin))),
            CKR_OK);
}

Bytes TokenTest::ReadAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                               CK_ATTRIBUTE_TYPE type) {
  // With a null pointer the first call only reports the length; the second fills a buffer of that
  // size.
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
  // At most 64 handles come back, even if more objects match.
  std::vector<CK_OBJECT_HANDLE> found(64);
  CK_ULONG count = 0;
  EXPECT_EQ(functions_->C_FindObjectsInit(session, attributes.data(),
                                          static_cast<CK_ULONG>(attributes.size())),
            CKR_OK);
  EXPECT_EQ(functions_->C_FindObjects(session, found.data(),
                                      static_cast<CK_ULONG>(found.size()), &count),
            CKR_OK);
  // Ends the search. A session has one search at a time, so the next Find on it would otherwise be
  // refused.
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
    // function is a std::string, so this compares the text and not pointers.
    if (function != call.entry.function) continue;
    for (CK_ULONG a = 0; a < call.entry.attributeCount; ++a) {
      const QZR_LOG_ATTRIBUTE& attribute = call.entry.attributes[a];
      call.attributes.push_back(attribute);
      // A null value still adds an entry, so values[a] always belongs to attributes[a]. Null and
      // zero length look the same in values; the pointer in attributes tells them apart.
      call.values.push_back(attribute.value
                                ? Bytes(attribute.value, attribute.value + attribute.valueLen)
                                : Bytes());
    }
    calls.push_back(call);
  }
  return calls;
}

}  // namespace qzr::softtoken::testing
