// ExportKey of ECDSA keys: a BCRYPT_ECCKEY_BLOB with the curve's public magic and its
// coordinates, from the token's public key object or the key's certificate, compared with
// the point OpenSSL read from the same key and checked against the token's signatures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/ec_test_key.h"
#include "encoding/certificate_fixtures.h"
#include "tests/operations/operations_fixture.h"
#include "tests/softtoken/reference_ec.h"

namespace {

using qzr::softtoken::testing::VerifyEcdsa;

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// X || Y as OpenSSL printed them for the certificate made from the curve's test key.
Bytes ExpectedCoordinates(const EcTestKey& key) {
  for (const ExpectedEcPoint& expected : kExpectedEcPoints) {
    if (WString(key.algorithm) == Wide(expected.algorithmName)) {
      const Bytes point = FromHex(expected.pointHex);
      return Bytes(point.begin() + 1, point.end());  // after the uncompressed-point octet
    }
  }
  return Bytes();
}

// The certificate of tests/encoding/data made from the curve's test key.
std::string CertificateOf(const char* fixture) {
  const CertificateFixture& certificate = FindCertificate(fixture);
  return std::string(reinterpret_cast<const char*>(certificate.der), certificate.size);
}

std::string Narrow(const WCHAR* text) {
  const WString wide(text);
  return std::string(wide.begin(), wide.end());
}

uint32_t Word(const Bytes& blob, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | blob[offset + i];
  return value;
}

class EcExportKeyTest : public KeyOperationsTest {
 protected:
  void SetUp() override {
    KeyOperationsTest::SetUp();
    if (HasFatalFailure()) return;
    AddPinPadToken(1);
    KeyImport rsa;
    rsa.id = "rsa id";
    rsa.containerName = "rsa";
    ImportKey(1, rsa);
  }

  void ImportEc(const EcTestKey& key, const char* name, const EcKeyImport& base = EcKeyImport()) {
    EcKeyImport import = base;
    import.id = name;
    import.containerName = name;
    ASSERT_EQ(ImportEcKey(Control(), 1, ReadTestData(std::string(key.file) + ".der"), import,
                          nullptr),
              CKR_OK);
  }

  // The blob's point as CKA_EC_POINT would carry it, for the signature check.
  static Bytes PointAttribute(const Bytes& blob) {
    Bytes attribute = {0x04};
    const size_t pointLength = blob.size() - 8 + 1;
    if (pointLength >= 0x80) attribute.push_back(0x81);
    attribute.push_back(static_cast<uint8_t>(pointLength));
    attribute.push_back(0x04);
    attribute.insert(attribute.end(), blob.begin() + 8, blob.end());
    return attribute;
  }

  void ExpectBlobOf(const EcTestKey& curve, const Bytes& blob) {
    const size_t size = curve.coordinateBytes;
    ASSERT_EQ(blob.size(), 8 + 2 * size);
    EXPECT_EQ(Word(blob, 0), curve.publicMagic);
    EXPECT_EQ(Word(blob, 4), size);
    EXPECT_EQ(Bytes(blob.begin() + 8, blob.end()), ExpectedCoordinates(curve));
  }
};

TEST_F(EcExportKeyTest, BothBlobTypesGiveTheCurvesMagicAndThePointOfTheKey) {
  for (const EcTestKey& curve : EcTestKeys()) ImportEc(curve, curve.file);
  RestartProvider();
  for (const EcTestKey& curve : EcTestKeys()) {
    const NCRYPT_KEY_HANDLE key = Open(Wide(curve.file));
    for (const WCHAR* type : {QZR_W("ECCPUBLICBLOB"), QZR_W("PUBLICBLOB")}) {
      SCOPED_TRACE(std::string(curve.file) + " " + Narrow(type));
      const Bytes blob = Export(key, type);
      ExpectBlobOf(curve, blob);
      // The token's signature verifies against the exported point.
      const Bytes hash = TestBytes(48, 3);
      const Outcome signed_ = Sign(key, nullptr, hash, 0, 2 * curve.coordinateBytes);
      ASSERT_EQ(signed_.status, ERROR_SUCCESS);
      EXPECT_TRUE(VerifyEcdsa(curve.namedCurve, PointAttribute(blob), hash, signed_.output));
    }
  }
}

TEST_F(EcExportKeyTest, TheBlobTypeOfTheOtherAlgorithmIsRefused) {
  const EcTestKey& curve = EcTestKeys()[0];
  ImportEc(curve, "ec");
  RestartProvider();
  const struct {
    const WCHAR* key;
    const WCHAR* blobType;
    SECURITY_STATUS status;
  } cases[] = {
      {QZR_W("ec"), QZR_W("RSAPUBLICBLOB"), NTE_NOT_SUPPORTED},
      {QZR_W("rsa"), QZR_W("ECCPUBLICBLOB"), NTE_NOT_SUPPORTED},
      {QZR_W("ec"), QZR_W("ECCPRIVATEBLOB"), NTE_NOT_SUPPORTED},
      {QZR_W("ec"), QZR_W("eccpublicblob"), NTE_INVALID_PARAMETER},
      {QZR_W("rsa"), QZR_W("RSAPUBLICBLOB"), ERROR_SUCCESS},
      {QZR_W("rsa"), QZR_W("PUBLICBLOB"), ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.key) + " " + Narrow(c.blobType));
    const NCRYPT_KEY_HANDLE key = Open(c.key);
    BYTE blob[512];
    DWORD result = 77;
    EXPECT_EQ(ExportStatus(key, nullptr, 0, &result, c.blobType), c.status);
    EXPECT_EQ(ExportStatus(key, blob, sizeof blob, &result, c.blobType), c.status);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(Word(Bytes(blob, blob + 4), 0), 0x31415352u);  // "RSA1"
    }
    EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
  }
}

TEST_F(EcExportKeyTest, SizeQueryAndTooLittleRoomAsForRsa) {
  const EcTestKey& curve = EcTestKeys()[2];
  ImportEc(curve, "ec");
  RestartProvider();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("ec"));
  DWORD result = 0;
  ASSERT_EQ(ExportStatus(key, nullptr, 0, &result, QZR_W("ECCPUBLICBLOB")), ERROR_SUCCESS);
  EXPECT_EQ(result, 140u);
  Bytes blob(139, 0xEE);
  result = 5;
  EXPECT_EQ(ExportStatus(key, blob.data(), 139, &result, QZR_W("ECCPUBLICBLOB")), NTE_BAD_LEN);
  EXPECT_EQ(result, 5u);
  EXPECT_EQ(blob, Bytes(139, 0xEE));
}

// CKA_EC_POINT is a DER OCTET STRING around the point; a bare point is taken too, and
// anything but an uncompressed point of the curve gives no public key.
TEST_F(EcExportKeyTest, ThePointIsTakenWrappedOrBareAndOnlyUncompressed) {
  const EcTestKey& curve = EcTestKeys()[0];
  Bytes bare = {0x04};
  const Bytes coordinates = ExpectedCoordinates(curve);
  bare.insert(bare.end(), coordinates.begin(), coordinates.end());
  Bytes compressed = {0x04, 33, static_cast<uint8_t>(0x02 | (coordinates.back() & 1))};
  compressed.insert(compressed.end(), coordinates.begin(), coordinates.begin() + 32);
  Bytes shortened(bare.begin(), bare.end() - 1);
  Bytes longForm = {0x04, 0x81, 65};  // not DER: the length fits in one octet
  longForm.insert(longForm.end(), bare.begin(), bare.end());
  const struct {
    const char* name;
    Bytes point;
    bool exported;
  } cases[] = {
      {"bare", bare, true},
      {"compressed", compressed, false},
      {"one byte short", shortened, false},
      {"long-form length", longForm, false},
  };
  for (const auto& c : cases) {
    EcKeyImport import;
    import.publicAttributes = {
        {CKA_EC_POINT, const_cast<uint8_t*>(c.point.data()), static_cast<CK_ULONG>(c.point.size())}};
    ImportEc(curve, c.name, import);
  }
  RestartProvider();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NCRYPT_KEY_HANDLE key = Open(Wide(c.name));
    if (c.exported) {
      ExpectBlobOf(curve, Export(key, QZR_W("ECCPUBLICBLOB")));
    } else {
      DWORD result = 0;
      EXPECT_EQ(ExportStatus(key, nullptr, 0, &result, QZR_W("ECCPUBLICBLOB")), NTE_BAD_PUBLIC_KEY);
    }
    // The curve still comes from the private key: the key is listed and signs.
    EXPECT_EQ(Sign(key, nullptr, TestBytes(32), 0, 64).status, ERROR_SUCCESS);
  }
}

// Without a public key object the point comes from the certificate the token holds for
// the key, when that certificate holds a key on the key's curve.
TEST_F(EcExportKeyTest, WithoutAPublicKeyObjectTheCertificateGivesThePoint) {
  EcKeyImport withoutPublicKey;
  withoutPublicKey.withPublicKey = false;
  const EcTestKey& p384 = EcTestKeys()[1];
  ImportEc(p384, "certified", withoutPublicKey);
  ImportCertificate(1, "certified", "certified", CertificateOf("v3_ec_p384"));
  ImportEc(p384, "other curve", withoutPublicKey);
  ImportCertificate(1, "other curve", "other curve", CertificateOf("v3_ec_p256"));
  ImportEc(p384, "uncertified", withoutPublicKey);
  RestartProvider();
  ExpectBlobOf(p384, Export(Open(QZR_W("certified")), QZR_W("ECCPUBLICBLOB")));
  for (const WCHAR* name : {QZR_W("other curve"), QZR_W("uncertified")}) {
    DWORD result = 0;
    EXPECT_EQ(ExportStatus(Open(name), nullptr, 0, &result, QZR_W("PUBLICBLOB")), NTE_BAD_PUBLIC_KEY);
  }
}

}  // namespace
