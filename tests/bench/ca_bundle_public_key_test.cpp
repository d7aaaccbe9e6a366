// The public key export reads RSA and EC keys out of certificates with our DER reader;
// here it meets every certificate of the system's CA bundle, real certificates from many
// issuers and years, and must agree with OpenSSL on each.
#include <gtest/gtest.h>

#include <vector>

#include "bench/ca_bundle.h"
#include "encoding/certificate_public_key.h"
#include "encoding/ec_curve.h"
#include "encoding/secure_buffer.h"

namespace {

ByteVector Bytes(const CSecureBuffer& buffer) {
  return ByteVector(buffer.GetData(), buffer.GetData() + buffer.GetLength());
}

CSecureBuffer Buffer(const ByteVector& bytes) {
  return CSecureBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

class CaBundleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new std::vector<BundleCertificate>(ReadCaBundle(kSystemCaBundle, &unreadable_));
  }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }

  static std::vector<BundleCertificate>* certificates_;
  static size_t unreadable_;
};

std::vector<BundleCertificate>* CaBundleTest::certificates_ = nullptr;
size_t CaBundleTest::unreadable_ = 0;

TEST_F(CaBundleTest, EveryRsaCertificateGivesOpenSslsModulusAndExponent) {
  const std::vector<BundleCertificate> rsa = RsaCertificates(*certificates_);
  // The bundle comes with ca-certificates, which the bootstrap installs; a handful of
  // certificates would mean the file was not the bundle.
  ASSERT_GE(rsa.size(), 20u) << kSystemCaBundle;
  EXPECT_EQ(unreadable_, 0u);
  for (const BundleCertificate& certificate : rsa) {
    SCOPED_TRACE(certificate.subject);
    CSecureBuffer modulus;
    CSecureBuffer exponent;
    ASSERT_TRUE(ReadCertificatePublicKey(Buffer(certificate.der), modulus, exponent));
    EXPECT_EQ(Bytes(modulus), certificate.modulus);
    EXPECT_EQ(Bytes(exponent), certificate.exponent);
  }
}

// Elliptic-curve roots carry a point, not an RSAPublicKey, in the same BIT STRING: the
// reader must refuse them rather than hand back a piece of the point as a modulus.
TEST_F(CaBundleTest, EveryOtherKeyTypeIsRefused) {
  size_t others = 0;
  for (const BundleCertificate& certificate : *certificates_) {
    if (certificate.isRsa) continue;
    SCOPED_TRACE(certificate.subject);
    ++others;
    CSecureBuffer modulus(ByteVector{1, 2, 3}.data(), 3);
    CSecureBuffer exponent;
    EXPECT_FALSE(ReadCertificatePublicKey(Buffer(certificate.der), modulus, exponent));
    EXPECT_EQ(Bytes(modulus), (ByteVector{1, 2, 3}));
    EXPECT_EQ(exponent.GetLength(), 0u);
  }
  if (others == 0) GTEST_SKIP() << "the bundle holds RSA certificates only";
}

// The EC roots are on P-256 and P-384, named, with uncompressed points: each must give
// the curve and point OpenSSL reads, and any other EC key must be refused untouched.
TEST_F(CaBundleTest, EveryEcCertificateGivesOpenSslsCurveAndPoint) {
  size_t read = 0;
  for (const BundleCertificate& certificate : *certificates_) {
    if (!certificate.isEc) continue;
    SCOPED_TRACE(certificate.subject);
    const EcCurve* curve = nullptr;
    CSecureBuffer point(ByteVector{1, 2, 3}.data(), 3);
    const bool taken = ReadCertificateEcPublicKey(Buffer(certificate.der), curve, point);
    ASSERT_EQ(taken, IsNamedUncompressedPrimeCurveKey(certificate.ec));
    if (!taken) {
      EXPECT_EQ(curve, nullptr);
      EXPECT_EQ(Bytes(point), (ByteVector{1, 2, 3}));
      continue;
    }
    ++read;
    EXPECT_EQ(Bytes(point), certificate.ec.point);
    EXPECT_EQ(ByteVector(curve->namedCurve, curve->namedCurve + curve->namedCurveLength),
              certificate.ec.curveIdentifier);
  }
  if (read == 0) GTEST_SKIP() << "the bundle holds no EC certificate on P-256, P-384 or P-521";
}

}  // namespace
