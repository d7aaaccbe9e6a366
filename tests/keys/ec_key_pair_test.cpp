// EC keys on a token of the maker's profile beside an RSA key and a key of a third type:
// which of them the provider lists, under which algorithm, and how it describes them.
#include <string>
#include <vector>

#include "common/ec_test_key.h"
#include "soft_token_fixture.h"

namespace {

struct ListedKey {
  WString name;
  WString algorithm;
  DWORD legacyKeySpec;
  bool operator==(const ListedKey& other) const {
    return name == other.name && algorithm == other.algorithm &&
           legacyKeySpec == other.legacyKeySpec;
  }
};

void PrintTo(const ListedKey& key, std::ostream* out) {
  *out << std::string(key.name.begin(), key.name.end()) << "/"
       << std::string(key.algorithm.begin(), key.algorithm.end()) << "/" << key.legacyKeySpec;
}

class EcKeyPairTest : public SoftTokenTest {
 protected:
  void SetUp() override {
    SoftTokenTest::SetUp();
    AddToken(1);
    KeyImport rsa;
    rsa.id = "rsa id";
    rsa.containerName = "rsa";
    ImportKey(1, rsa);
    for (const EcTestKey& key : EcTestKeys()) {
      EcKeyImport import;
      import.id = key.file;
      import.containerName = key.file;
      // A token may claim that an EC key decrypts; ECDSA keys have no decryption.
      import.privateAttributes = {{CKA_DECRYPT, &yes_, sizeof yes_}};
      ASSERT_EQ(ImportEcKey(Control(), 1, ReadTestData(std::string(key.file) + ".der"), import,
                            nullptr),
                CKR_OK);
    }
    ASSERT_EQ(ImportDsaKey(Control(), 1, "dsa", true), CKR_OK);
    RestartProvider();
  }

  std::vector<ListedKey> Enumerate() {
    std::vector<ListedKey> keys;
    PVOID state = nullptr;
    NCryptKeyName* name = nullptr;
    while (keys.size() < 100 &&
           Table()->EnumKeys(Provider(), nullptr, &name, &state, 0) == ERROR_SUCCESS) {
      keys.push_back(ListedKey{name->pszName, name->pszAlgid, name->dwLegacyKeySpec});
      EXPECT_EQ(Table()->FreeBuffer(name), ERROR_SUCCESS);
    }
    Table()->FreeBuffer(state);
    return keys;
  }

  WString GetText(NCRYPT_KEY_HANDLE key, const WCHAR* property) {
    WCHAR text[64] = {};
    DWORD size = 0;
    EXPECT_EQ(Table()->GetKeyProperty(Provider(), key, property, reinterpret_cast<PBYTE>(text),
                                      sizeof text - sizeof(WCHAR), &size, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(size, (WString(text).size() + 1) * sizeof(WCHAR));
    return text;
  }

  NCRYPT_SUPPORTED_LENGTHS GetLengths(NCRYPT_KEY_HANDLE key) {
    NCRYPT_SUPPORTED_LENGTHS lengths = {};
    DWORD size = 0;
    EXPECT_EQ(Table()->GetKeyProperty(Provider(), key, QZR_W("Lengths"),
                                      reinterpret_cast<PBYTE>(&lengths), sizeof lengths, &size, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof lengths);
    return lengths;
  }

  DWORD GetDword(NCRYPT_KEY_HANDLE key, const WCHAR* property) {
    DWORD value = 0xEEEEEEEE;
    EXPECT_EQ(GetDwordProperty(key, property, &value), ERROR_SUCCESS);
    return value;
  }

  CK_BBOOL yes_ = CK_TRUE;
};

TEST_F(EcKeyPairTest, RsaAndEcKeysAreListedEachWithItsAlgorithmAndTheThirdTypeIsNot) {
  std::vector<ListedKey> expected = {{QZR_W("rsa"), QZR_W("RSA"), AT_KEYEXCHANGE}};
  for (const EcTestKey& key : EcTestKeys()) {
    expected.push_back({Wide(key.file), key.algorithm, AT_SIGNATURE});
  }
  EXPECT_EQ(Enumerate(), expected);
  // Not taken for an RSA key: no client can open it.
  NCRYPT_KEY_HANDLE dsa = 0;
  EXPECT_EQ(OpenKey(QZR_W("dsa"), &dsa), NTE_BAD_KEYSET);
}

TEST_F(EcKeyPairTest, EcKeysDescribeTheirCurveAndOnlySign) {
  for (const EcTestKey& curve : EcTestKeys()) {
    SCOPED_TRACE(curve.file);
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(OpenKey(Wide(curve.file), &key), ERROR_SUCCESS);
    EXPECT_EQ(GetText(key, QZR_W("Algorithm Name")), curve.algorithm);
    EXPECT_EQ(GetText(key, QZR_W("Algorithm Group")), QZR_W("ECDSA"));
    EXPECT_EQ(GetDword(key, QZR_W("Length")), curve.bits);
    EXPECT_EQ(GetDword(key, QZR_W("Block Length")), curve.bits);
    EXPECT_EQ(GetDword(key, QZR_W("Key Usage")), static_cast<DWORD>(NCRYPT_ALLOW_SIGNING_FLAG));
    // One size, the curve's, whatever the token's RSA mechanism allows.
    const NCRYPT_SUPPORTED_LENGTHS lengths = GetLengths(key);
    EXPECT_EQ(lengths.dwMinLength, curve.bits);
    EXPECT_EQ(lengths.dwMaxLength, curve.bits);
    EXPECT_EQ(lengths.dwIncrement, 0u);
    EXPECT_EQ(lengths.dwDefaultLength, curve.bits);
    EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
  }
  // The RSA key beside them keeps its own.
  NCRYPT_KEY_HANDLE rsa = 0;
  ASSERT_EQ(OpenKey(QZR_W("rsa"), &rsa), ERROR_SUCCESS);
  EXPECT_EQ(GetText(rsa, QZR_W("Algorithm Name")), QZR_W("RSA"));
  EXPECT_EQ(GetText(rsa, QZR_W("Algorithm Group")), QZR_W("RSA"));
  EXPECT_EQ(GetDword(rsa, QZR_W("Length")), 2048u);
  EXPECT_EQ(GetDword(rsa, QZR_W("Key Usage")),
            static_cast<DWORD>(NCRYPT_ALLOW_SIGNING_FLAG | NCRYPT_ALLOW_DECRYPT_FLAG));
  EXPECT_EQ(FreeKey(rsa), ERROR_SUCCESS);
}

// CKA_EC_PARAMS of the private key names the curve, else that of its public key; a key
// whose curve is none of ours, or cannot be told, is left out as a third type is.
TEST_F(EcKeyPairTest, TheCurveComesFromThePrivateKeyElseFromThePublicKey) {
  CK_ATTRIBUTE noParameters = {CKA_EC_PARAMS, nullptr, CK_UNAVAILABLE_INFORMATION};
  // secp256k1: a named curve, not one of ours.
  static const uint8_t kOtherCurve[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x0A};
  CK_ATTRIBUTE otherCurve = {CKA_EC_PARAMS, const_cast<uint8_t*>(kOtherCurve), sizeof kOtherCurve};
  const struct {
    const char* name;
    std::vector<CK_ATTRIBUTE> privateAttributes;
    bool withPublicKey;
    const WCHAR* algorithm;  // null: not listed
  } cases[] = {
      {"from public", {noParameters}, true, QZR_W("ECDSA_P384")},
      {"none at all", {noParameters}, false, nullptr},
      {"private only", {}, false, QZR_W("ECDSA_P384")},
      {"other curve", {otherCurve}, false, nullptr},
  };
  for (const auto& c : cases) {
    EcKeyImport import;
    import.id = c.name;
    import.containerName = c.name;
    import.withPublicKey = c.withPublicKey;
    import.privateAttributes = c.privateAttributes;
    ASSERT_EQ(ImportEcKey(Control(), 1, ReadTestData("ec_p384_a.der"), import, nullptr), CKR_OK);
  }
  RestartProvider();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(OpenKey(Wide(c.name), &key), c.algorithm ? ERROR_SUCCESS : NTE_BAD_KEYSET);
    if (!c.algorithm) continue;
    EXPECT_EQ(GetText(key, QZR_W("Algorithm Name")), c.algorithm);
    EXPECT_EQ(GetDword(key, QZR_W("Length")), 384u);
    EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
  }
}

}  // namespace
