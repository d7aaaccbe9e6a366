// The standard token profile over the software token, on both targets: names from the
// labels of certificate, public key and private key in that order, else from the CKA_ID;
// the private key looked for after the login that the first signature makes; generation
// and certificate templates with only what a caller may give; uninitialised tokens passed
// over. The token's log shows what the provider asked.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/ec_test_key.h"
#include "common/provider_on_soft_token.h"
#include "keys/ksp_key.h"
#include "platform/posix/testing.h"

namespace {

const WCHAR kProductKey[] = QZR_W("Software\\Ostravel\\Korvane\\2.0\\");

// A key of tests/data put on a token with the labels given to each object (null: none).
struct LabelledKey {
  const char* file;
  std::string id;
  const char* publicLabel;   // null with withPublicKey false: no public key object
  const char* privateLabel;
  bool withPublicKey;
};

std::string Bytes(const QZR_LOG_ATTRIBUTE& attribute) {
  return std::string(reinterpret_cast<const char*>(attribute.value), attribute.valueLen);
}

const QZR_LOG_ATTRIBUTE* FindAttribute(const QZR_LOG_ATTRIBUTE* attributes, CK_ULONG count,
                                       CK_ATTRIBUTE_TYPE type) {
  for (CK_ULONG i = 0; i < count; ++i) {
    if (attributes[i].type == type) return &attributes[i];
  }
  return nullptr;
}

std::set<CK_ATTRIBUTE_TYPE> TypesOf(const QZR_LOG_ATTRIBUTE* attributes, CK_ULONG count) {
  std::set<CK_ATTRIBUTE_TYPE> types;
  for (CK_ULONG i = 0; i < count; ++i) types.insert(attributes[i].type);
  return types;
}

class StandardProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.Load()) << world_.Error();
    ASSERT_EQ(qzr_testing::SetRegistryDword(kProductKey, QZR_W("TokenProfile"), 1), ERROR_SUCCESS);
    AddPinPadToken(1);
  }

  void TearDown() override {
    for (NCRYPT_KEY_HANDLE key : keys_) world_.Table()->FreeKey(provider_, key);
    if (provider_ != 0) world_.Table()->FreeProvider(provider_);
    world_.Unload();
    qzr_testing::ClearRegistryValue(kProductKey, QZR_W("TokenProfile"));
  }

  // A PIN pad: the login needs no typed PIN, on Wine as on Linux.
  void AddPinPadToken(CK_SLOT_ID slot) {
    TestToken token;
    token.reader = "reader";
    token.label = "standard token";
    token.userPin = nullptr;
    token.flags = CKF_PROTECTED_AUTHENTICATION_PATH;
    ASSERT_EQ(AddTestToken(world_.Control(), slot, token), CKR_OK);
  }

  CK_OBJECT_HANDLE Import(CK_SLOT_ID slot, const LabelledKey& key) {
    const auto label = [](const char* text) {
      return text ? CK_ATTRIBUTE{CKA_LABEL, const_cast<char*>(text), static_cast<CK_ULONG>(std::strlen(text))}
                  : CK_ATTRIBUTE{CKA_LABEL, nullptr, CK_UNAVAILABLE_INFORMATION};
    };
    RsaKeyImport import;
    import.file = key.file;
    import.id = key.id;
    import.containerName = nullptr;
    import.listed = false;
    import.withPublicKey = key.withPublicKey;
    import.privateAttributes.push_back(label(key.privateLabel));
    import.publicAttributes.push_back(label(key.publicLabel));
    CK_OBJECT_HANDLE privateKey = 0;
    EXPECT_EQ(ImportTestRsaKey(world_.Control(), slot, import, &privateKey, nullptr), CKR_OK);
    return privateKey;
  }

  void ImportCertificate(CK_SLOT_ID slot, const char* file, const std::string& id, const char* label) {
    ImportCertificateValue(slot, ReadTestData(std::string(file) + ".crt.der"), id, label);
  }

  void ImportCertificateValue(CK_SLOT_ID slot, const std::vector<uint8_t>& value, const std::string& id,
                              const char* label) {
    ASSERT_FALSE(value.empty());
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE attributes[] = {
        {CKA_CLASS, &certificateClass, sizeof certificateClass},
        {CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_ID, const_cast<char*>(id.data()), static_cast<CK_ULONG>(id.size())},
        {CKA_VALUE, const_cast<uint8_t*>(value.data()), static_cast<CK_ULONG>(value.size())},
        {CKA_LABEL, const_cast<char*>(label), static_cast<CK_ULONG>(std::strlen(label))},
    };
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(world_.Control().ImportObject(slot, attributes, 6, &object), CKR_OK);
  }

  void Start() {
    ASSERT_TRUE(world_.Attach()) << world_.Error();
    ASSERT_EQ(world_.Table()->OpenProvider(&provider_, QZR_W("Korvane Key Storage Provider"), 0),
              ERROR_SUCCESS);
  }

  SECURITY_STATUS Open(const WString& name, NCRYPT_KEY_HANDLE* key) {
    const SECURITY_STATUS status = world_.Table()->OpenKey(provider_, key, name.c_str(), 0, 0);
    if (status == ERROR_SUCCESS) keys_.push_back(*key);
    return status;
  }

  SECURITY_STATUS Sign(NCRYPT_KEY_HANDLE key) {
    BYTE hash[32] = {1, 2, 3};
    BCRYPT_PKCS1_PADDING_INFO padding = {QZR_W("SHA256")};
    BYTE signature[512];
    DWORD length = 0;
    return world_.Table()->SignHash(provider_, key, &padding, hash, sizeof hash, signature, sizeof signature,
                                    &length, BCRYPT_PAD_PKCS1);
  }

  // A key pair made through CreatePersistedKey and FinalizeKey.
  SECURITY_STATUS Make(const WString& name, NCRYPT_KEY_HANDLE* key) {
    SECURITY_STATUS status = world_.Table()->CreatePersistedKey(provider_, key, QZR_W("RSA"), name.c_str(), 0, 0);
    if (status != ERROR_SUCCESS) return status;
    keys_.push_back(*key);
    DWORD length = 1024;
    world_.Table()->SetKeyProperty(provider_, *key, QZR_W("Length"), reinterpret_cast<PBYTE>(&length),
                                   sizeof length, 0);
    return world_.Table()->FinalizeKey(provider_, *key, 0);
  }

  // A key property of text, empty when it cannot be read.
  WString Text(NCRYPT_KEY_HANDLE key, const WCHAR* property) {
    WCHAR text[64] = {};
    DWORD size = 0;
    if (world_.Table()->GetKeyProperty(provider_, key, property, reinterpret_cast<PBYTE>(text),
                                       sizeof text - sizeof(WCHAR), &size, 0) != ERROR_SUCCESS) {
      return WString();
    }
    return text;
  }

  std::vector<WString> EnumeratedNames() {
    std::vector<WString> names;
    PVOID state = nullptr;
    NCryptKeyName* name = nullptr;
    while (names.size() < 100 &&
           world_.Table()->EnumKeys(provider_, nullptr, &name, &state, 0) == ERROR_SUCCESS) {
      names.push_back(name->pszName);
      world_.Table()->FreeBuffer(name);
    }
    world_.Table()->FreeBuffer(state);
    return names;
  }

  std::vector<QZR_LOG_ENTRY> Calls(const char* function) const {
    std::vector<QZR_LOG_ENTRY> calls;
    for (const QZR_LOG_ENTRY& entry : world_.Log()) {
      if (std::strcmp(entry.function, function) == 0) calls.push_back(entry);
    }
    return calls;
  }

  CProviderOnSoftToken world_;
  NCRYPT_PROV_HANDLE provider_ = 0;
  std::vector<NCRYPT_KEY_HANDLE> keys_;
};

TEST_F(StandardProfileTest, NamesComeFromTheLabelsInOrderElseFromTheIdInHex) {
  Import(1, {"rsa2048_a", "a", "public a", "private a", true});
  ImportCertificate(1, "rsa2048_a", "a", "certificate a");
  Import(1, {"rsa2048_b", "b", "public b", "private b", true});
  Import(1, {"rsa1024_a", std::string("\x0a\xbc\xff", 3), nullptr, nullptr, true});
  Import(1, {"rsa2048_b", "c", nullptr, "na\xc3\xafve private", false});
  Start();
  const struct {
    const WCHAR* name;
    bool found;
  } names[] = {
      {QZR_W("certificate a"), true}, {QZR_W("public a"), false},  {QZR_W("private a"), false},
      {QZR_W("public b"), true},      {QZR_W("private b"), false}, {QZR_W("0abcff"), true},
      {QZR_W("0ABCFF"), false},     {QZR_W("63"), false},
  };
  for (const auto& entry : names) {
    const WString name(entry.name);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    NCRYPT_KEY_HANDLE key = 0;
    EXPECT_EQ(Open(entry.name, &key), entry.found ? ERROR_SUCCESS : NTE_BAD_KEYSET);
  }
  // A key with nothing but its private key shows once a login lets the session see
  // private keys: after a signature, the second pass of a lookup lists it, named by its
  // label converted from UTF-8.
  const WString privateName = WString(QZR_W("na")) + WCHAR(0xEF) + QZR_W("ve private");
  NCRYPT_KEY_HANDLE labelledPrivately = 0;
  EXPECT_EQ(Open(privateName, &labelledPrivately), NTE_BAD_KEYSET);
  NCRYPT_KEY_HANDLE plain = 0;
  ASSERT_EQ(Open(QZR_W("public b"), &plain), ERROR_SUCCESS);
  ASSERT_EQ(Sign(plain), ERROR_SUCCESS);
  EXPECT_EQ(Open(privateName, &labelledPrivately), ERROR_SUCCESS);
  EXPECT_EQ(Sign(labelledPrivately), ERROR_SUCCESS);
}

TEST_F(StandardProfileTest, ThePrivateKeyIsLookedForByIdAfterTheLoginOfTheFirstSignature) {
  const CK_OBJECT_HANDLE privateKey = Import(1, {"rsa2048_a", "signer", "signer", nullptr, true});
  Start();
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Open(QZR_W("signer"), &key), ERROR_SUCCESS);
  // Listed without a login: nothing searched for private keys yet.
  for (const QZR_LOG_ENTRY& search : Calls("C_FindObjectsInit")) {
    const QZR_LOG_ATTRIBUTE* objectClass = FindAttribute(search.attributes, search.attributeCount, CKA_CLASS);
    ASSERT_NE(objectClass, nullptr);
    CK_OBJECT_CLASS value = 0;
    std::memcpy(&value, objectClass->value, sizeof value);
    EXPECT_NE(value, static_cast<CK_OBJECT_CLASS>(CKO_PRIVATE_KEY));
  }
  world_.Control().ClearLog();
  ASSERT_EQ(Sign(key), ERROR_SUCCESS);
  std::vector<std::string> order;
  for (const QZR_LOG_ENTRY& entry : world_.Log()) {
    if (std::strcmp(entry.function, "C_Login") == 0 || std::strcmp(entry.function, "C_SignInit") == 0) {
      order.push_back(entry.function);
    } else if (std::strcmp(entry.function, "C_FindObjectsInit") == 0) {
      const QZR_LOG_ATTRIBUTE* id = FindAttribute(entry.attributes, entry.attributeCount, CKA_ID);
      ASSERT_NE(id, nullptr);
      EXPECT_EQ(Bytes(*id), "signer");
      EXPECT_EQ(TypesOf(entry.attributes, entry.attributeCount),
                (std::set<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_TOKEN, CKA_KEY_TYPE, CKA_ID}));
      order.push_back("search");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"C_Login", "search", "C_SignInit"}));
  const std::vector<QZR_LOG_ENTRY> signInits = Calls("C_SignInit");
  ASSERT_EQ(signInits.size(), 1u);
  EXPECT_EQ(signInits[0].object, privateKey);
  // Found once: the next signature goes straight to the key.
  world_.Control().ClearLog();
  ASSERT_EQ(Sign(key), ERROR_SUCCESS);
  EXPECT_TRUE(Calls("C_FindObjectsInit").empty());
}

TEST_F(StandardProfileTest, GenerationGivesOnlyWhatACallerMayAndARandomIdSharedByBothKeys) {
  Start();
  NCRYPT_KEY_HANDLE first = 0, second = 0;
  ASSERT_EQ(Make(QZR_W("made"), &first), ERROR_SUCCESS);
  ASSERT_EQ(Make(QZR_W("made too"), &second), ERROR_SUCCESS);
  const std::vector<QZR_LOG_ENTRY> generations = Calls("C_GenerateKeyPair");
  ASSERT_EQ(generations.size(), 2u);
  std::vector<std::string> ids;
  for (const QZR_LOG_ENTRY& generation : generations) {
    EXPECT_EQ(TypesOf(generation.attributes, generation.attributeCount),
              (std::set<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_ID, CKA_LABEL,
                                           CKA_ENCRYPT, CKA_VERIFY, CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT}));
    EXPECT_EQ(TypesOf(generation.attributes2, generation.attribute2Count),
              (std::set<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_ID, CKA_LABEL,
                                           CKA_SENSITIVE, CKA_EXTRACTABLE, CKA_DECRYPT, CKA_SIGN}));
    const QZR_LOG_ATTRIBUTE* publicId = FindAttribute(generation.attributes, generation.attributeCount, CKA_ID);
    const QZR_LOG_ATTRIBUTE* privateId = FindAttribute(generation.attributes2, generation.attribute2Count, CKA_ID);
    ASSERT_TRUE(publicId && privateId);
    EXPECT_EQ(publicId->valueLen, 20u);
    EXPECT_EQ(Bytes(*publicId), Bytes(*privateId));
    ids.push_back(Bytes(*publicId));
  }
  EXPECT_NE(ids[0], ids[1]);
  const QZR_LOG_ATTRIBUTE* label = FindAttribute(generations[1].attributes2, generations[1].attribute2Count, CKA_LABEL);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(Bytes(*label), "made too");

  // A fresh start finds the pair by its label, and it signs.
  for (NCRYPT_KEY_HANDLE key : keys_) world_.Table()->FreeKey(provider_, key);
  keys_.clear();
  world_.Table()->FreeProvider(provider_);
  provider_ = 0;
  world_.Detach();
  Start();
  NCRYPT_KEY_HANDLE again = 0;
  ASSERT_EQ(Open(QZR_W("made too"), &again), ERROR_SUCCESS);
  EXPECT_EQ(Sign(again), NTE_PERM) << "made without \"Key Usage\": not for signing";
}

TEST_F(StandardProfileTest, AStoredCertificateCarriesTheKeysIdLabelAndTheSubject) {
  Import(1, {"rsa2048_a", "stored", "stored key", nullptr, true});
  Start();
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Open(QZR_W("stored key"), &key), ERROR_SUCCESS);
  std::vector<uint8_t> certificate = ReadTestData("rsa2048_a.crt.der");
  world_.Control().ClearLog();
  ASSERT_EQ(world_.Table()->SetKeyProperty(provider_, key, QZR_W("SmartCardKeyCertificate"), certificate.data(),
                                           static_cast<DWORD>(certificate.size()), 0),
            ERROR_SUCCESS);
  const std::vector<QZR_LOG_ENTRY> creations = Calls("C_CreateObject");
  ASSERT_EQ(creations.size(), 1u);
  const QZR_LOG_ENTRY& created = creations[0];
  const QZR_LOG_ATTRIBUTE* id = FindAttribute(created.attributes, created.attributeCount, CKA_ID);
  const QZR_LOG_ATTRIBUTE* label = FindAttribute(created.attributes, created.attributeCount, CKA_LABEL);
  const QZR_LOG_ATTRIBUTE* subject = FindAttribute(created.attributes, created.attributeCount, CKA_SUBJECT);
  ASSERT_TRUE(id && label && subject);
  EXPECT_EQ(Bytes(*id), "stored");
  EXPECT_EQ(Bytes(*label), "stored key");
  // The subject Name of rsa2048_a.crt: CN=Korvane test rsa2048_a.
  EXPECT_EQ(Bytes(*subject), std::string("\x30\x21\x31\x1f\x30\x1d\x06\x03\x55\x04\x03\x0c\x16", 13) +
                                 "Korvane test rsa2048_a");
}

TEST_F(StandardProfileTest, AnUninitialisedTokenIsPassedOver) {
  Import(1, {"rsa2048_a", "hidden", "hidden", nullptr, true});
  AddPinPadToken(2);
  // The token's flags as they are, without the initialised one; the module is asked
  // before the provider initialises it.
  CK_TOKEN_INFO info = {};
  ASSERT_EQ(world_.Module()->C_Initialize(nullptr), CKR_OK);
  ASSERT_EQ(world_.Module()->C_GetTokenInfo(1, &info), CKR_OK);
  ASSERT_EQ(world_.Module()->C_Finalize(nullptr), CKR_OK);
  ASSERT_NE(info.flags & CKF_TOKEN_INITIALIZED, 0u);
  ASSERT_EQ(world_.Control().SetTokenFlags(1, info.flags & ~static_cast<CK_FLAGS>(CKF_TOKEN_INITIALIZED)), CKR_OK);
  Start();
  NCRYPT_KEY_HANDLE key = 0;
  EXPECT_EQ(Open(QZR_W("hidden"), &key), NTE_BAD_KEYSET);
  ASSERT_EQ(Make(QZR_W("new"), &key), ERROR_SUCCESS);
  EXPECT_EQ(reinterpret_cast<const CKspKey*>(key)->GetSlotId(), 2u);
}

// Keys are found by type: RSA and EC key objects pair up by CKA_ID within their type, a
// third type is no key at all, and an EC private key that shows only after the login
// is looked for as an EC key.
TEST_F(StandardProfileTest, RsaAndEcKeysAreFoundAndAThirdTypeIsNot) {
  Import(1, {"rsa2048_a", "rsa", "rsa", nullptr, true});
  for (const EcTestKey& key : EcTestKeys()) {
    EcKeyImport import;
    import.id = key.file;
    import.containerName = nullptr;
    import.label = key.file;
    ASSERT_EQ(ImportEcKey(world_.Control(), 1, ReadTestData(std::string(key.file) + ".der"),
                          import, nullptr),
              CKR_OK);
  }
  EcKeyImport privateOnly;
  privateOnly.id = "ec private";
  privateOnly.containerName = nullptr;
  privateOnly.label = "ec private";
  privateOnly.withPublicKey = false;
  ASSERT_EQ(ImportEcKey(world_.Control(), 1, ReadTestData("ec_p256_a.der"), privateOnly,
                        nullptr),
            CKR_OK);
  ASSERT_EQ(ImportDsaKey(world_.Control(), 1, "dsa", true), CKR_OK);
  Start();
  const std::vector<WString> publicNames = {QZR_W("rsa"), QZR_W("ec_p256_a"), QZR_W("ec_p384_a"),
                                            QZR_W("ec_p521_a")};
  EXPECT_EQ(EnumeratedNames(), publicNames);
  for (const EcTestKey& curve : EcTestKeys()) {
    SCOPED_TRACE(curve.file);
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(Open(WideText(curve.file), &key), ERROR_SUCCESS);
    EXPECT_EQ(Text(key, QZR_W("Algorithm Name")), curve.algorithm);
    EXPECT_EQ(Text(key, QZR_W("Algorithm Group")), QZR_W("ECDSA"));
  }
  NCRYPT_KEY_HANDLE other = 0;
  EXPECT_EQ(Open(QZR_W("dsa"), &other), NTE_BAD_KEYSET);
  // After a login the private keys show: each joins the pair of its type and CKA_ID, and
  // the one without a public key object becomes a pair of its own.
  NCRYPT_KEY_HANDLE rsa = 0;
  ASSERT_EQ(Open(QZR_W("rsa"), &rsa), ERROR_SUCCESS);
  ASSERT_EQ(Sign(rsa), ERROR_SUCCESS);
  NCRYPT_KEY_HANDLE ecPrivate = 0;
  ASSERT_EQ(Open(QZR_W("ec private"), &ecPrivate), ERROR_SUCCESS);
  EXPECT_EQ(Text(ecPrivate, QZR_W("Algorithm Name")), QZR_W("ECDSA_P256"));
  std::vector<WString> allNames = publicNames;
  allNames.push_back(QZR_W("ec private"));
  EXPECT_EQ(EnumeratedNames(), allNames);
  EXPECT_EQ(Open(QZR_W("dsa"), &other), NTE_BAD_KEYSET);
}

// Found through its public key before the login, an EC key signs once its private key is
// found: searched by CKA_ID as an EC key, and signing with CKM_ECDSA.
TEST_F(StandardProfileTest, AnEcKeySignsWithThePrivateKeyFoundAsAnEcKey) {
  const EcTestKey& curve = EcTestKeys()[1];
  EcKeyImport import;
  import.id = "ec signer";
  import.containerName = nullptr;
  import.label = "ec signer";
  CK_OBJECT_HANDLE privateKey = 0;
  ASSERT_EQ(ImportEcKey(world_.Control(), 1, ReadTestData(std::string(curve.file) + ".der"),
                        import, &privateKey),
            CKR_OK);
  Start();
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Open(QZR_W("ec signer"), &key), ERROR_SUCCESS);
  world_.Control().ClearLog();
  BYTE hash[48] = {4, 8, 15};
  BYTE signature[200];
  DWORD length = 0;
  ASSERT_EQ(world_.Table()->SignHash(provider_, key, nullptr, hash, sizeof hash, signature, sizeof signature,
                                     &length, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(length, 2 * curve.coordinateBytes);
  const std::vector<QZR_LOG_ENTRY> searches = Calls("C_FindObjectsInit");
  ASSERT_EQ(searches.size(), 1u);
  const QZR_LOG_ATTRIBUTE* keyType = FindAttribute(searches[0].attributes, searches[0].attributeCount, CKA_KEY_TYPE);
  ASSERT_NE(keyType, nullptr);
  CK_KEY_TYPE type = 0;
  std::memcpy(&type, keyType->value, sizeof type);
  EXPECT_EQ(type, static_cast<CK_KEY_TYPE>(CKK_EC));
  const std::vector<QZR_LOG_ENTRY> signInits = Calls("C_SignInit");
  ASSERT_EQ(signInits.size(), 1u);
  EXPECT_EQ(signInits[0].object, privateKey);
  EXPECT_EQ(signInits[0].mechanism, static_cast<CK_MECHANISM_TYPE>(CKM_ECDSA));
}

// A token that shows an EC key before the login only through its certificate (as smart
// cards often do): the certificate's subjectPublicKeyInfo gives the pair its curve and its
// point, and after the login its private key is found as an EC key and signs.
TEST_F(StandardProfileTest, AnEcKeyWithOnlyItsCertificateIsFoundThroughIt) {
  EcKeyImport import;
  import.id = "card key";
  import.containerName = nullptr;
  import.withPublicKey = false;
  ASSERT_EQ(ImportEcKey(world_.Control(), 1, ReadTestData("ec_p256_a.der"), import, nullptr),
            CKR_OK);
  ImportCertificateValue(1, ReadTestData("../encoding/data/v3_ec_p256.der"), "card key",
                         "card certificate");
  Start();
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Open(QZR_W("card certificate"), &key), ERROR_SUCCESS);
  EXPECT_EQ(Text(key, QZR_W("Algorithm Name")), QZR_W("ECDSA_P256"));
  DWORD size = 0;
  EXPECT_EQ(world_.Table()->ExportKey(provider_, key, 0, QZR_W("ECCPUBLICBLOB"), nullptr, nullptr, 0, &size, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 72u);
  BYTE hash[32] = {9};
  BYTE signature[64];
  DWORD length = 0;
  EXPECT_EQ(world_.Table()->SignHash(provider_, key, nullptr, hash, sizeof hash, signature, sizeof signature,
                                     &length, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(length, 64u);
}

}  // namespace
