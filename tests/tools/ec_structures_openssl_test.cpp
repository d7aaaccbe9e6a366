// ksptool's ECDSA structures read and written against OpenSSL: the SubjectPublicKeyInfo
// made from an ECCPUBLICBLOB, r || s and the DER Ecdsa-Sig-Value in both directions, the
// ecdsa-with-SHA* identifiers, and certificates and requests that OpenSSL verifies. The
// keys are the fixed ones of tests/data, the signatures OpenSSL's own.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tools/ksptool/certificate_builder.h"
#include "tools/ksptool/certification_request.h"
#include "tools/ksptool/distinguished_name.h"
#include "tools/ksptool/ec_public_key.h"
#include "tools/ksptool/ecdsa_signature.h"

namespace {

// unique_ptr calls this only for a key that is not null, so a failed load is simply an empty Pkey.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct Curve {
  const char* file;      // tests/data/<file>.pem and .pub.der
  const char* name;      // as the tool shows it
  uint32_t magic;        // BCRYPT_ECDSA_PUBLIC_P*_MAGIC, as documented
  // Bytes in one coordinate, and so in r and in s. P-521 needs 66, because 65 bytes hold only 520
  // bits.
  size_t coordinate;
  const char* digest;    // the hash users expect with the curve
  int signatureNid;      // ecdsa-with-<digest>
};

// Names each case by its key file, not by its bytes.
void PrintTo(const Curve& curve, std::ostream* out) { *out << curve.file; }

// The magic numbers and sizes are written out here instead of taken from the tool's own curve
// table, so a mistake there cannot hide itself.
const Curve kCurves[] = {
    {"ec_p256_a", "P-256", 0x31534345, 32, "sha256", NID_ecdsa_with_SHA256},
    {"ec_p384_a", "P-384", 0x33534345, 48, "sha384", NID_ecdsa_with_SHA384},
    {"ec_p521_a", "P-521", 0x35534345, 66, "sha512", NID_ecdsa_with_SHA512},
};

// A file that cannot be read gives empty Bytes and no error; it shows up later, when the contents
// are parsed or compared.
Bytes DataFile(const std::string& name) {
  std::ifstream in(std::string(QZR_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Pkey LoadPrivateKey(const std::string& name) {
  const Bytes pem = DataFile(name);
  // The BIO reads straight from `pem` without copying, so `pem` has to live until the BIO is
  // freed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return Pkey(key);
}

Bytes PublicPoint(EVP_PKEY* key) {
  size_t size = 0;
  // Called with no buffer, it reports just the size; the second call fills the buffer. The point
  // comes uncompressed, 0x04 then X then Y, which is 65 bytes for P-256. On failure the result is
  // empty, and the fixture's size check catches that.
  EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &size);
  Bytes point(size);
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &size) != 1) {
    return Bytes();
  }
  point.resize(size);
  return point;
}

Bytes SubjectPublicKeyInfo(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d allocates the buffer itself, so it must be copied before
  // OPENSSL_free. A failure gives a size of zero or less, which becomes empty Bytes.
  const int size = i2d_PUBKEY(key, &der);
  Bytes bytes(der, der + (size > 0 ? size : 0));
  OPENSSL_free(der);
  return bytes;
}

// The blob as CNG documents it, put together here: magic, coordinate size, X, Y.
Bytes EccPublicBlob(uint32_t magic, uint32_t coordinate, const Bytes& point) {
  Bytes blob;
  AppendUint32Le(blob, magic);
  AppendUint32Le(blob, coordinate);
  // Skips the point's leading 0x04, so the point must not be empty. For P-256 the blob is 4 + 4 +
  // 64 = 72 bytes. Magic and size are written as given and not compared with the point, which lets
  // the refusal tests build headers that do not fit.
  blob.insert(blob.end(), point.begin() + 1, point.end());
  return blob;
}

Bytes Random(size_t size) {
  Bytes bytes(size);
  EXPECT_EQ(RAND_bytes(bytes.data(), static_cast<int>(size)), 1);
  return bytes;
}

// OpenSSL's signature over a hash: a DER Ecdsa-Sig-Value.
Bytes OpenSslSign(EVP_PKEY* key, const Bytes& hash) {
  // EVP_PKEY_sign takes the finished hash and does not hash again. The first call gives the
  // largest size a signature may have; the real DER is often shorter, since its integers vary in
  // length, so the result is cut to the size the second call reports. Any failure leaves it empty.
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  size_t size = 0;
  Bytes signature;
  if (context && EVP_PKEY_sign_init(context) == 1 &&
      EVP_PKEY_sign(context, nullptr, &size, hash.data(), hash.size()) == 1) {
    signature.resize(size);
    if (EVP_PKEY_sign(context, signature.data(), &size, hash.data(), hash.size()) == 1) {
      signature.resize(size);
    } else {
      signature.clear();
    }
  }
  EVP_PKEY_CTX_free(context);
  return signature;
}

// OpenSSL's DER of (r, s), and its reading of a DER signature as r || s of that width.
Bytes OpenSslDer(const Bytes& r, const Bytes& s) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // set0 hands both numbers over to `sig`, so ECDSA_SIG_free releases them and they must not be
  // freed here.
  ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                 BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  unsigned char* der = nullptr;
  const int size = i2d_ECDSA_SIG(sig, &der);
  Bytes bytes(der, der + (size > 0 ? size : 0));
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return bytes;
}

Bytes OpenSslRs(const Bytes& der, size_t coordinate) {
  // d2i moves the pointer it is given past what it read, so it gets a copy.
  const unsigned char* cursor = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
  if (sig == nullptr) return Bytes();
  Bytes rs(2 * coordinate);
  // Fills up with zeros on the left to the fixed width: an r of 31 bytes on P-256 gets one zero
  // byte in front. The numbers still belong to `sig`, so they are written out before it is freed.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), static_cast<int>(coordinate));
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + coordinate, static_cast<int>(coordinate));
  ECDSA_SIG_free(sig);
  return rs;
}

// Runs each test once per curve. SetUp goes from the key file to OpenSSL's key, from that to the
// point, then to the blob, and at last to the tool's own key, stopping at the first step that
// fails. The tests can thus hold `m_key` against `m_private` as two views of one key.
class EcStructuresTest : public ::testing::TestWithParam<Curve> {
 protected:
  void SetUp() override {
    m_private = LoadPrivateKey(std::string(GetParam().file) + ".pem");
    ASSERT_TRUE(m_private) << GetParam().file;
    m_point = PublicPoint(m_private.get());
    // 65, 97 and 133 bytes for the three curves; a compressed or empty point stops here, before
    // the blob is built from it.
    ASSERT_EQ(m_point.size(), 1 + 2 * GetParam().coordinate);
    m_blob = EccPublicBlob(GetParam().magic, static_cast<uint32_t>(GetParam().coordinate), m_point);
    ASSERT_TRUE(CEcPublicKey::FromBlob(m_blob, &m_key));
  }

  // Dereferenced unchecked, so the table may name only digests that FindDigest knows.
  const DigestAlgorithm& Digest() const { return *FindDigest(GetParam().digest); }

  Pkey m_private;
  Bytes m_point;
  Bytes m_blob;
  CEcPublicKey m_key;
};

TEST_P(EcStructuresTest, TheBlobBecomesTheSubjectPublicKeyInfoOpenSslWrites) {
  EXPECT_STREQ(m_key.Curve().displayName, GetParam().name);
  EXPECT_EQ(m_key.Point(), m_point);
  const Bytes spki = m_key.ToSubjectPublicKeyInfo();
  // Compared with the stored file and with what OpenSSL writes now, so neither a stale file nor a
  // change in OpenSSL goes unnoticed.
  EXPECT_EQ(spki, DataFile(std::string(GetParam().file) + ".pub.der"));
  EXPECT_EQ(spki, SubjectPublicKeyInfo(m_private.get()));
  // OpenSSL reads it back as the same key.
  const unsigned char* cursor = spki.data();
  Pkey read(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size())));
  ASSERT_TRUE(read);
  // EVP_PKEY_eq gives 1 for equal keys, but 0 or a negative number otherwise, so a plain truth
  // test would take some failures for a match.
  EXPECT_EQ(EVP_PKEY_eq(read.get(), m_private.get()), 1);
  // And OpenSSL's SubjectPublicKeyInfo gives the blob again.
  CEcPublicKey fromSpki;
  ASSERT_TRUE(CEcPublicKey::FromSubjectPublicKeyInfo(SubjectPublicKeyInfo(m_private.get()), &fromSpki));
  EXPECT_EQ(fromSpki.ToBlob(), m_blob);
  EXPECT_TRUE(fromSpki == m_key);
}

TEST_P(EcStructuresTest, OpenSslSignaturesConvertBothWaysAndVerifyOverTheirHashOnly) {
  const size_t coordinate = GetParam().coordinate;
  // Enough signatures that r or s come out with a top bit set or a leading zero byte.
  for (int i = 0; i < 48; ++i) {
    const Bytes hash = Random(Digest().length);
    const Bytes der = OpenSslSign(m_private.get(), hash);
    ASSERT_FALSE(der.empty());
    Bytes rs;
    ASSERT_TRUE(EcdsaSignatureFromDer(der, coordinate, &rs)) << HexOf(der);
    EXPECT_EQ(rs, OpenSslRs(der, coordinate));
    // DER allows one encoding of a number, so going to r || s and back must give OpenSSL's bytes
    // exactly.
    EXPECT_EQ(EcdsaSignatureToDer(rs), der);
    EXPECT_TRUE(m_key.Verify(Digest(), hash, rs));
    Bytes other = hash;
    // One changed bit in the hash must be enough for a refusal.
    other[0] ^= 0x01;
    EXPECT_FALSE(m_key.Verify(Digest(), other, rs));
    Bytes broken = rs;
    // Index `coordinate` is the first byte of s, so r stays intact and s alone is wrong. On P-521
    // that byte is 0 or 1 in a real signature, and the change lifts s far above the order of the
    // curve.
    broken[coordinate] ^= 0x80;
    EXPECT_FALSE(m_key.Verify(Digest(), hash, broken));
  }
}

TEST_P(EcStructuresTest, EveryShapeOfRAndSIsWrittenAsOpenSslWritesIt) {
  const size_t coordinate = GetParam().coordinate;
  // P-521's top byte holds one bit only.
  const uint8_t top = coordinate == 66 ? 0x01 : 0xFF;
  // A value for r or s at full width. It need not be possible in a real signature, since only the
  // encoding is compared.
  struct Shape {
    const char* what;
    Bytes value;
  };
  Bytes highBit(coordinate, 0x5A), leadingZero(coordinate, 0x5A), one(coordinate, 0), largest(coordinate, 0xFF);
  // On P-256 a first byte of 0x80 would make the DER integer negative, so it gets a zero byte in
  // front and takes 33 bytes. On P-521 the first byte 0x01 needs no such zero.
  highBit[0] = coordinate == 66 ? 0x01 : 0x80;
  leadingZero[0] = 0;
  // 0x7F has its top bit clear, so DER drops the zero before it and adds none: 31 bytes for P-256.
  leadingZero[1] = 0x7F;
  // The shortest case: DER writes 02 01 01, and reading it back must restore all the leading
  // zeros.
  one[coordinate - 1] = 1;
  largest[0] = top;
  const Shape shapes[] = {{"top bit set", highBit}, {"leading zero byte", leadingZero},
                          {"one", one}, {"largest", largest}};
  // All 16 pairs, so r and s differ in length too. On P-521 two full-width numbers take 2 * (2 +
  // 66) = 136 bytes, more than the 127 a one-byte length can express, so the SEQUENCE needs the
  // long form.
  for (const Shape& r : shapes) {
    for (const Shape& s : shapes) {
      SCOPED_TRACE(std::string("r ") + r.what + ", s " + s.what);
      Bytes rs = r.value;
      Append(rs, s.value);
      const Bytes expected = OpenSslDer(r.value, s.value);
      EXPECT_EQ(EcdsaSignatureToDer(rs), expected);
      Bytes back;
      ASSERT_TRUE(EcdsaSignatureFromDer(expected, coordinate, &back));
      EXPECT_EQ(back, rs);
    }
  }
}

TEST_P(EcStructuresTest, CertificatesAndRequestsVerifyWithOpenSsl) {
  const CPublicKey key(m_key);
  // Compares addresses: the curve's default must be the very entry that FindDigest returns, not a
  // copy of it.
  EXPECT_EQ(&DefaultDigest(m_key.Curve()), &Digest());
  // The curve's own hash, and one of another size, which ecdsa-with-* allows as well.
  for (const char* digestName : {GetParam().digest, "sha1"}) {
    SCOPED_TRACE(digestName);
    const DigestAlgorithm& digest = *FindDigest(digestName);
    const Bytes subject = EncodeDistinguishedName("CN=ksptool EC test,O=Korvane");

    CCertificateBuilder builder(subject, key, digest);
    builder.SetValidity(std::time(nullptr) - 60, 30);
    builder.SetMayDecrypt(true);  // never keyEncipherment for an EC key
    const Bytes tbs = builder.BuildTbsCertificate();
    // The hash is made over the same `tbs` bytes that go into the certificate; any difference
    // between them would break the signature.
    const Bytes certificateDer = builder.Assemble(tbs, OpenSslSign(m_private.get(), ComputeDigest(digest, tbs)));
    const unsigned char* cursor = certificateDer.data();
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(certificateDer.size()));
    ASSERT_NE(certificate, nullptr);
    // Checks the signature alone, not dates or a chain. The private key serves here because it
    // contains the public half.
    EXPECT_EQ(X509_verify(certificate, m_private.get()), 1);
    // Looks up OpenSSL's number for the tool's OID text, so a mistyped OID gives a number that
    // does not match the certificate's.
    const int expectedNid = OBJ_txt2nid(digest.ecdsaSignatureOid);
    EXPECT_EQ(X509_get_signature_nid(certificate), expectedNid);
    // Exactly these two bits, although the builder was told that the key may decrypt.
    EXPECT_EQ(X509_get_key_usage(certificate), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN));
    X509_free(certificate);

    const Bytes info = CertificationRequestInfo(subject, key);
    const Bytes requestDer =
        AssembleCertificationRequest(info, key, digest, OpenSslSign(m_private.get(), ComputeDigest(digest, info)));
    // The earlier d2i call has moved `cursor`, so it is set anew to the start of the request.
    cursor = requestDer.data();
    X509_REQ* request = d2i_X509_REQ(nullptr, &cursor, static_cast<long>(requestDer.size()));
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(X509_REQ_verify(request, m_private.get()), 1);
    EXPECT_EQ(X509_REQ_get_signature_nid(request), expectedNid);
    X509_REQ_free(request);
  }
}

INSTANTIATE_TEST_SUITE_P(Curves, EcStructuresTest, ::testing::ValuesIn(kCurves),
                         [](const ::testing::TestParamInfo<Curve>& info) {
                           // The file name becomes part of the test's name, so it may hold only
                           // letters, digits and underscores.
                           return std::string(info.param.file);
                         });

// The AlgorithmIdentifier OpenSSL writes for each signature: ecdsa-with-* without
// parameters (RFC 5758), sha*WithRSAEncryption with NULL.
TEST(SignatureAlgorithmIdentifierTest, MatchesOpenSslsForEveryHashAndKeyKind) {
  const Pkey ec = LoadPrivateKey("ec_p256_a.pem");
  CEcPublicKey ecKey;
  ASSERT_TRUE(CEcPublicKey::FromSubjectPublicKeyInfo(SubjectPublicKeyInfo(ec.get()), &ecKey));
  CRsaPublicKey rsaKey;
  ASSERT_TRUE(CRsaPublicKey::FromSubjectPublicKeyInfo(DataFile("rsa2048_a.pub.der"), &rsaKey));
  struct Case {
    const char* digest;
    int ecdsaNid;
    int rsaNid;
  };
  const Case cases[] = {{"sha1", NID_ecdsa_with_SHA1, NID_sha1WithRSAEncryption},
                        {"sha256", NID_ecdsa_with_SHA256, NID_sha256WithRSAEncryption},
                        {"sha384", NID_ecdsa_with_SHA384, NID_sha384WithRSAEncryption},
                        {"sha512", NID_ecdsa_with_SHA512, NID_sha512WithRSAEncryption}};
  // Builds OpenSSL's AlgorithmIdentifier for comparison. V_ASN1_UNDEF leaves the parameters out
  // altogether, while V_ASN1_NULL writes an explicit NULL (05 00); the two differ in bytes, so
  // mixing them up would fail the test.
  auto openssl = [](int nid, int parameterType) {
    X509_ALGOR* algorithm = X509_ALGOR_new();
    X509_ALGOR_set0(algorithm, OBJ_nid2obj(nid), parameterType, nullptr);
    unsigned char* der = nullptr;
    const int size = i2d_X509_ALGOR(algorithm, &der);
    Bytes bytes(der, der + (size > 0 ? size : 0));
    OPENSSL_free(der);
    X509_ALGOR_free(algorithm);
    return bytes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digest);
    const DigestAlgorithm& digest = *FindDigest(c.digest);
    EXPECT_EQ(SignatureAlgorithmIdentifier(CPublicKey(ecKey), digest), openssl(c.ecdsaNid, V_ASN1_UNDEF));
    EXPECT_EQ(SignatureAlgorithmIdentifier(CPublicKey(rsaKey), digest), openssl(c.rsaNid, V_ASN1_NULL));
  }
}

TEST(EcPublicKeyRefusalTest, BlobsOfAnotherShapeOrCurveAreRefused) {
  const Pkey key = LoadPrivateKey("ec_p256_a.pem");
  const Bytes point = PublicPoint(key.get());
  const Bytes good = EccPublicBlob(0x31534345, 32, point);
  Bytes trailing = good;
  trailing.push_back(0);
  struct Case {
    const char* what;
    Bytes blob;
  };
  // Most rows change one thing in a good P-256 blob of 72 bytes. With a coordinate size of 31 the
  // header promises 8 + 62 = 70 bytes, so it disagrees with both the curve and the length. The
  // last row is the blob of an RSA key that was never filled.
  const Case cases[] = {
      {"private key magic", EccPublicBlob(0x32534345, 32, point)},
      {"ECDH public magic", EccPublicBlob(0x314B4345, 32, point)},
      {"P-384 magic on P-256 sizes", EccPublicBlob(0x33534345, 32, point)},
      {"coordinate size one short", EccPublicBlob(0x31534345, 31, point)},
      {"cut short", Bytes(good.begin(), good.end() - 1)},
      {"trailing byte", trailing},
      {"header only", Bytes(good.begin(), good.begin() + 8)},
      {"empty", Bytes()},
      {"RSA blob", CRsaPublicKey().ToBlob()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CEcPublicKey parsed;
    EXPECT_FALSE(CEcPublicKey::FromBlob(c.blob, &parsed));
    CPublicKey either;
    // The class that takes RSA and EC keys must refuse them as well, so a bad EC blob does not
    // slip through as the other kind.
    EXPECT_FALSE(CPublicKey::FromBlob(c.blob, &either));
  }
  CEcPublicKey parsed;
  EXPECT_TRUE(CEcPublicKey::FromBlob(good, &parsed)) << "the table's cases differ from a good blob";
}

TEST(EcPublicKeyRefusalTest, SubjectPublicKeyInfosOfAnotherCurveOrFormAreRefused) {
  const Pkey p256 = LoadPrivateKey("ec_p256_a.pem");
  const Pkey k256 = LoadPrivateKey("ec_secp256k1_a.pem");
  ASSERT_TRUE(p256 && k256);
  const Bytes good = SubjectPublicKeyInfo(p256.get());
  // The format is changed on a copy, because `p256` has to go on giving the uncompressed form.
  Pkey compressed(EVP_PKEY_dup(p256.get()));
  ASSERT_EQ(EVP_PKEY_set_utf8_string_param(compressed.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                           "compressed"),
            1);
  Bytes trailing = good;
  trailing.push_back(0);
  struct Case {
    const char* what;
    Bytes der;
  };
  // secp256k1 has coordinates of 32 bytes like P-256, so sizes alone would not tell them apart and
  // the curve's OID has to be checked. The compressed point has 33 bytes, one sign byte and X,
  // where 65 are expected.
  const Case cases[] = {
      {"secp256k1", SubjectPublicKeyInfo(k256.get())},
      {"compressed point", SubjectPublicKeyInfo(compressed.get())},
      {"trailing byte", trailing},
      {"cut short", Bytes(good.begin(), good.end() - 1)},
      {"RSA key", DataFile("rsa2048_a.pub.der")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty input would be refused too, but for the wrong reason, for instance when the RSA
    // file could not be read.
    ASSERT_FALSE(c.der.empty());
    CEcPublicKey parsed;
    EXPECT_FALSE(CEcPublicKey::FromSubjectPublicKeyInfo(c.der, &parsed));
  }
  CEcPublicKey parsed;
  EXPECT_TRUE(CEcPublicKey::FromSubjectPublicKeyInfo(good, &parsed));
  CPublicKey rsa;
  // What the EC class refuses above is a good key for the class that takes both kinds, which must
  // then report it as not EC.
  EXPECT_TRUE(CPublicKey::FromSubjectPublicKeyInfo(DataFile("rsa2048_a.pub.der"), &rsa));
  EXPECT_FALSE(rsa.IsEc());
}

TEST(EcdsaSignatureDerTest, MalformedSignaturesAreRefused) {
  struct Case {
    const char* what;
    Bytes der;
  };
  // In the first row r is 00 01, where the zero is not needed because 01 has its top bit clear. In
  // the second, 81 has its top bit set and so means -127. The third number lies inside the
  // SEQUENCE, whose length of 9 covers it, while the trailing byte lies outside a length of 6. The
  // cut row announces 6 bytes and has 5.
  const Case cases[] = {
      {"r not minimal", {0x30, 0x07, 0x02, 0x02, 0x00, 0x01, 0x02, 0x01, 0x01}},
      {"r negative", {0x30, 0x06, 0x02, 0x01, 0x81, 0x02, 0x01, 0x01}},
      {"r empty", {0x30, 0x05, 0x02, 0x00, 0x02, 0x01, 0x01}},
      {"s missing", {0x30, 0x03, 0x02, 0x01, 0x01}},
      {"a third number", {0x30, 0x09, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}},
      {"trailing byte", {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x00}},
      {"OCTET STRING for s", {0x30, 0x06, 0x02, 0x01, 0x01, 0x04, 0x01, 0x01}},
      {"cut short", {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes rs;
    EXPECT_FALSE(EcdsaSignatureFromDer(c.der, 32, &rs));
  }
  // A number one byte longer than the coordinate, though minimal, does not fit.
  Bytes wide(33, 0x11), rs;
  // 0x11 has its top bit clear, so the 33 bytes are a proper DER integer and the width alone is
  // the reason to refuse.
  EXPECT_FALSE(EcdsaSignatureFromDer(OpenSslDer(wide, Bytes{1}), 32, &rs));
  // Numbers shorter than the coordinate are fine: each 1 is filled up to 32 bytes, which makes the
  // 64 below.
  EXPECT_TRUE(EcdsaSignatureFromDer(OpenSslDer(Bytes{1}, Bytes{1}), 32, &rs));
  EXPECT_EQ(rs.size(), 64u);
}

}  // namespace
