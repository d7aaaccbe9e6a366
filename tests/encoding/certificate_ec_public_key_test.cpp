// The EC public key a certificate holds: what openssl read from each certificate made with
// the fixed keys, and the refusal, with both outputs as they were, of every layout that is
// not a named one of our curves with an uncompressed point.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "encoding/buffer_bytes.h"
#include "encoding/certificate_fixtures.h"
#include "encoding/certificate_public_key.h"
#include "encoding/der_encoder.h"
#include "encoding/ec_curve.h"
#include "encoding/oid.h"

namespace {

using ByteVector = std::vector<uint8_t>;

WString Wide(const char* text) { return WString(text, text + std::strlen(text)); }

// An empty part adds nothing, which is how a case leaves out a whole field, such as the algorithm
// parameters.
ByteVector Join(std::initializer_list<ByteVector> parts) {
  ByteVector joined;
  for (const ByteVector& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Lengths come from the encoder, so a nested structure stays well formed whatever its contents:
// two bytes 01 02 under 0x04 give 04 02 01 02.
ByteVector Element(uint32_t identifier, const ByteVector& contents) {
  return Bytes(EncodeDerElement(identifier, Buffer(contents)));
}

ByteVector Oid(const char* dotted) {
  CSecureBuffer contents;
  EXPECT_TRUE(EncodeOid(dotted, contents)) << dotted;
  return Element(0x06, Bytes(contents));
}

// A certificate skeleton around a SubjectPublicKeyInfo: the TBSCertificate fields before
// it (version, serial, and empty algorithm, issuer, validity and subject), then an empty
// signature algorithm and signature.
ByteVector CertificateAround(const ByteVector& publicKeyInfo) {
  // A0 03 wraps the INTEGER 2, which means version 3, and 02 01 07 is the serial number. The four
  // 30 00 are empty SEQUENCEs that hold the places of the other fields, so the key info comes at
  // the right position.
  const ByteVector before = Hex("A0 03 02 01 02  02 01 07  30 00  30 00  30 00  30 00");
  return Element(0x30, Join({Element(0x30, Join({before, publicKeyInfo})), Hex("30 00 03 01 00")}));
}

// AlgorithmIdentifier { algorithm, parameters } and the key, by default a BIT STRING.
ByteVector PublicKeyInfo(const ByteVector& algorithm, const ByteVector& parameters,
                         const ByteVector& keyContents, uint32_t keyIdentifier = 0x03) {
  // keyContents goes in as given: for a BIT STRING the caller supplies the leading octet that
  // counts unused bits, so cases can spoil it or leave it out.
  return Element(0x30, Join({Element(0x30, Join({algorithm, parameters})),
                             Element(keyIdentifier, keyContents)}));
}

const char kEcPublicKey[] = "1.2.840.10045.2.1";
const char kP256[] = "1.2.840.10045.3.1.7";
const char kP384[] = "1.3.132.0.34";

// The point openssl read from a fixture, 04 || X || Y.
ByteVector FixturePoint(const char* name) {
  for (const ExpectedEcPoint& expected : kExpectedEcPoints) {
    if (std::strcmp(expected.name, name) == 0) return Hex(expected.pointHex);
  }
  ADD_FAILURE() << "no point read from " << name;
  return {};
}

// The reader's outputs set to values it must leave alone when it refuses.
struct UntouchedOutputs {
  // Only its address matters, which no curve entry of the reader can share. curve points into the
  // same object, so a copy of this struct would still point at the original's marker.
  EcCurve marker{};
  const EcCurve* curve = &marker;
  // A single known byte shows a refusal that clears the output as well as one that writes to it.
  CSecureBuffer point{FromByte(0x5A)};

  bool Read(const CSecureBuffer& certificate) {
    return ReadCertificateEcPublicKey(certificate, curve, point);
  }
  void ExpectUntouched() const {
    EXPECT_EQ(curve, &marker);
    EXPECT_EQ(Bytes(point), ByteVector{0x5A});
  }
};

TEST(ReadCertificateEcPublicKey, GivesTheCurveAndPointOpensslReadFromEachCertificate) {
  // Keeps the loop from passing on a shorter table.
  ASSERT_EQ(sizeof kExpectedEcPoints / sizeof kExpectedEcPoints[0], 3u);
  for (const ExpectedEcPoint& expected : kExpectedEcPoints) {
    SCOPED_TRACE(expected.name);
    const CSecureBuffer certificate = CertificateBuffer(expected.name);
    const EcCurve* curve = nullptr;
    CSecureBuffer point;
    ASSERT_TRUE(ReadCertificateEcPublicKey(certificate, curve, point));
    // Compares addresses: the reader must hand out the same curve entry that the lookup by name
    // finds, not an equal one.
    EXPECT_EQ(curve, FindEcCurveByAlgorithmName(Wide(expected.algorithmName).c_str()));
    EXPECT_EQ(Bytes(point), Hex(expected.pointHex));
    // Taken out of the certificate's own bytes, not copied.
    EXPECT_GE(point.GetData(), certificate.GetData());
    EXPECT_LE(point.GetData() + point.GetLength(), certificate.GetData() + certificate.GetLength());
  }
}

TEST(ReadCertificateEcPublicKey, RefusesCertificatesOfOtherCurvesAndForms) {
  // Made by openssl like the three above, from the same kind of fixed key.
  const char* const names[] = {"v3_ec_secp256k1", "v3_ec_p256_compressed", "v3_ec_p256_explicit",
                               "v3_rsa2048", "v1_rsa2048", "v3_rsa1024_e3"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    UntouchedOutputs outputs;
    EXPECT_FALSE(outputs.Read(CertificateBuffer(name)));
    outputs.ExpectUntouched();
  }
}

// Puts a real point inside a hand-built certificate whose other fields are mostly empty, so the
// result rests on the algorithm, the curve identifier and the point. It also shows that the
// builders make something the reader accepts, without which the refusals below would prove little.
TEST(ReadCertificateEcPublicKey, ReadsEachCurveFromItsIdentifier) {
  const struct {
    const char* dottedCurve;
    const char* algorithmName;
    const char* fixture;
  } cases[] = {{kP256, "ECDSA_P256", "v3_ec_p256"},
               {kP384, "ECDSA_P384", "v3_ec_p384"},
               {"1.3.132.0.35", "ECDSA_P521", "v3_ec_p521"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithmName);
    const ByteVector point = FixturePoint(c.fixture);
    const ByteVector der = CertificateAround(
        PublicKeyInfo(Oid(kEcPublicKey), Oid(c.dottedCurve), Join({{0x00}, point})));
    const EcCurve* curve = nullptr;
    CSecureBuffer read;
    ASSERT_TRUE(ReadCertificateEcPublicKey(Buffer(der), curve, read));
    EXPECT_EQ(curve, FindEcCurveByAlgorithmName(Wide(c.algorithmName).c_str()));
    EXPECT_EQ(Bytes(read), point);
  }
}

// Starts from the P-256 layout that the test above accepts and changes the algorithm, the
// parameters, the point or its wrapping in each case.
TEST(ReadCertificateEcPublicKey, RefusesEveryOtherKeyLayout) {
  const ByteVector p256 = FixturePoint("v3_ec_p256");
  const ByteVector p384 = FixturePoint("v3_ec_p384");
  // An uncompressed P-256 point is 65 octets, 04 then 32 of X and 32 of Y, so X is octets 1 to 32.
  const ByteVector x(p256.begin() + 1, p256.begin() + 33);
  auto bits = [](const ByteVector& point) { return Join({{0x00}, point}); };
  // Takes the point by value, so p256 itself stays intact for the other cases.
  auto withFirst = [](ByteVector point, uint8_t first) {
    point[0] = first;
    return point;
  };
  ByteVector p256OidLonger = Oid(kP256);
  // Raises the length from 8 to 9 to cover the octet appended next. The element is still well
  // formed and begins with all of P-256's identifier, so a comparison that stopped at the known
  // length would wrongly take it.
  p256OidLonger[1] += 1;
  p256OidLonger.push_back(0x01);
  const ByteVector algorithm = Oid(kEcPublicKey);
  const ByteVector curve = Oid(kP256);
  // The bare point gets a 00 at its end to keep the contents at 66 octets, the length of a right
  // one, so length alone cannot give it away. The reader then meets 04 where the unused-bits octet
  // belongs.
  const struct {
    const char* what;
    ByteVector publicKeyInfo;
  } cases[] = {
      {"the RSA algorithm", PublicKeyInfo(Oid("1.2.840.113549.1.1.1"), curve, bits(p256))},
      {"an algorithm identifier one arc longer",
       PublicKeyInfo(Oid("1.2.840.10045.2.1.1"), curve, bits(p256))},
      {"no parameters", PublicKeyInfo(algorithm, {}, bits(p256))},
      {"implicitCurve (NULL)", PublicKeyInfo(algorithm, Hex("05 00"), bits(p256))},
      {"explicit parameters", PublicKeyInfo(algorithm, Hex("30 03 02 01 01"), bits(p256))},
      {"the curve named inside an OCTET STRING",
       PublicKeyInfo(algorithm, Element(0x04, curve), bits(p256))},
      {"secp256k1", PublicKeyInfo(algorithm, Oid("1.3.132.0.10"), bits(p256))},
      {"P-256's identifier one arc short", PublicKeyInfo(algorithm, Oid("1.2.840.10045.3.1"), bits(p256))},
      {"P-256's identifier one octet longer", PublicKeyInfo(algorithm, p256OidLonger, bits(p256))},
      {"P-256 with a P-384 point", PublicKeyInfo(algorithm, curve, bits(p384))},
      {"P-384 with a P-256 point", PublicKeyInfo(algorithm, Oid(kP384), bits(p256))},
      {"a point one octet short",
       PublicKeyInfo(algorithm, curve, bits(ByteVector(p256.begin(), p256.end() - 1)))},
      {"a point one octet long", PublicKeyInfo(algorithm, curve, bits(Join({p256, {0x00}})))},
      {"compressed, even Y", PublicKeyInfo(algorithm, curve, bits(Join({{0x02}, x})))},
      {"compressed, odd Y", PublicKeyInfo(algorithm, curve, bits(Join({{0x03}, x})))},
      {"hybrid form", PublicKeyInfo(algorithm, curve, bits(withFirst(p256, 0x06)))},
      {"no form octet", PublicKeyInfo(algorithm, curve, bits(withFirst(p256, 0x00)))},
      {"the point at infinity", PublicKeyInfo(algorithm, curve, bits({0x00}))},
      {"one unused bit", PublicKeyInfo(algorithm, curve, Join({{0x01}, p256}))},
      {"only the unused-bits octet", PublicKeyInfo(algorithm, curve, {0x00})},
      {"an empty BIT STRING", PublicKeyInfo(algorithm, curve, {})},
      {"the point in an OCTET STRING", PublicKeyInfo(algorithm, curve, bits(p256), 0x04)},
      {"the point bare, without the unused-bits octet",
       PublicKeyInfo(algorithm, curve, Join({p256, {0x00}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UntouchedOutputs outputs;
    EXPECT_FALSE(outputs.Read(Buffer(CertificateAround(c.publicKeyInfo))));
    outputs.ExpectUntouched();
  }
}

// A certificate cut anywhere, inside the point too, is refused: an element running past
// the end is never taken for the part of it that is there.
TEST(ReadCertificateEcPublicKey, RefusesEveryShortenedCertificate) {
  for (const ExpectedEcPoint& expected : kExpectedEcPoints) {
    const CertificateFixture& fixture = FindCertificate(expected.name);
    // Starts at an empty buffer and stops one octet before the full size, which is the length that
    // would be accepted.
    for (size_t length = 0; length < fixture.size; ++length) {
      SCOPED_TRACE(::testing::Message() << expected.name << " cut to " << length);
      UntouchedOutputs outputs;
      // ASSERT stops at the first wrong length instead of reporting a failure for each one.
      ASSERT_FALSE(outputs.Read(CSecureBuffer(fixture.der, static_cast<uint32_t>(length))));
      outputs.ExpectUntouched();
    }
  }
  UntouchedOutputs outputs;
  const CSecureBuffer whole = CertificateBuffer("v3_ec_p256");
  ByteVector badLength = Bytes(whole);
  // 0x83 announces three length octets. In a certificate that had two, the 30 that begins the
  // contents becomes the third: 01 9C 30 would be 105520 octets, far past the end.
  badLength[1] = 0x83;
  EXPECT_FALSE(outputs.Read(Buffer(badLength)));
  outputs.ExpectUntouched();
}

TEST(ReadCertificatePublicKey, RefusesEcCertificatesWithTheirOutputsUntouched) {
  for (const char* name : {"v3_ec_p256", "v3_ec_p384", "v3_ec_p521", "v3_ec_secp256k1",
                           "v3_ec_p256_compressed", "v3_ec_p256_explicit"}) {
    SCOPED_TRACE(name);
    // Different markers, so outputs that were swapped would show as well as ones that were
    // cleared.
    CSecureBuffer modulus(FromByte(0x11)), exponent(FromByte(0x22));
    EXPECT_FALSE(ReadCertificatePublicKey(CertificateBuffer(name), modulus, exponent));
    EXPECT_EQ(Bytes(modulus), ByteVector{0x11});
    EXPECT_EQ(Bytes(exponent), ByteVector{0x22});
  }
}

}  // namespace
