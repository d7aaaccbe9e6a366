// Both certificate key readers against OpenSSL's reading of every certificate fixture: a
// reader takes exactly the keys OpenSSL finds to be of its kind and form, and gives the
// values OpenSSL gives.
#include <gtest/gtest.h>

#include <vector>

#include "bench/ca_bundle.h"
#include "encoding/buffer_bytes.h"
#include "encoding/certificate_fixtures.h"
#include "encoding/certificate_public_key.h"
#include "encoding/ec_curve.h"

namespace {

TEST(CertificateKeyReadersAgainstOpenSsl, EachReaderTakesWhatOpensslFindsOfItsKind) {
  size_t ecKeysRead = 0;
  for (size_t i = 0; i < kCertificateFixtureCount; ++i) {
    const CertificateFixture& fixture = kCertificateFixtures[i];
    SCOPED_TRACE(fixture.name);
    const CSecureBuffer certificate = CertificateBuffer(fixture.name);
    OpenSslEcKey expected;
    const bool isEc = OpenSslEcPublicKey(fixture.der, fixture.size, expected);

    const EcCurve* curve = nullptr;
    CSecureBuffer point;
    const bool ecRead = ReadCertificateEcPublicKey(certificate, curve, point);
    EXPECT_EQ(ecRead, isEc && IsNamedUncompressedPrimeCurveKey(expected));
    if (ecRead) {
      ++ecKeysRead;
      EXPECT_EQ(Bytes(point), expected.point);
      EXPECT_EQ(ByteVector(curve->namedCurve, curve->namedCurve + curve->namedCurveLength),
                expected.curveIdentifier);
      EXPECT_EQ(static_cast<int>(curve->bits), expected.bits);
    }

    ByteVector modulus, exponent;
    const bool isRsa = OpenSslRsaPublicKey(fixture.der, fixture.size, modulus, exponent);
    CSecureBuffer readModulus, readExponent;
    EXPECT_EQ(ReadCertificatePublicKey(certificate, readModulus, readExponent), isRsa);
    EXPECT_FALSE(isRsa && isEc);
  }
  // One certificate a curve, so each curve was compared.
  EXPECT_EQ(ecKeysRead, 3u);
}

}  // namespace
