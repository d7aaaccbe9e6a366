// The public key export reads RSA keys out of certificates with our DER reader; here it
// meets every certificate of the system's CA bundle, real certificates from many issuers
// and years, and must agree with OpenSSL on each.
#include <gtest/gtest.h>

#include <vector>

#include "bench/ca_bundle.h"
#include "encoding/certificate_public_key.h"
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

}  // namespace
