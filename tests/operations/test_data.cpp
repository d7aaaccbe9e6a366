/*
 * Reads a certificate of the test data and hands its RSA modulus and exponent to the checker as
 * plain byte vectors.
 */
#include "tests/operations/test_data.h"

#include "encoding/certificate_public_key.h"

RsaPublicKey CertificateKey(const std::string& certificateFile) {
  const Bytes der = ReadTestData(certificateFile);
  CSecureBuffer modulus, exponent;
  RsaPublicKey key;
  // The function returns a value, which rules out a fatal ASSERT here.
  EXPECT_TRUE(ReadCertificatePublicKey(CSecureBuffer(der.data(), static_cast<uint32_t>(der.size())),
                                       modulus, exponent));
  key.modulus.assign(modulus.GetData(), modulus.GetData() + modulus.GetLength());
  key.exponent.assign(exponent.GetData(), exponent.GetData() + exponent.GetLength());
  return key;
}
