#include "tests/operations/test_data.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "operations/certificate_public_key.h"

Bytes ReadTestData(const std::string& relativePath) {
  std::ifstream file(std::string(QZR_TEST_DATA_DIR) + "/" + relativePath, std::ios::binary);
  EXPECT_TRUE(file.good()) << relativePath;
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

RsaPublicKey CertificateKey(const std::string& certificateFile) {
  const Bytes der = ReadTestData(certificateFile);
  CSecureBuffer modulus, exponent;
  RsaPublicKey key;
  EXPECT_TRUE(ReadCertificatePublicKey(CSecureBuffer(der.data(), static_cast<uint32_t>(der.size())),
                                       modulus, exponent));
  key.modulus.assign(modulus.GetData(), modulus.GetData() + modulus.GetLength());
  key.exponent.assign(exponent.GetData(), exponent.GetData() + exponent.GetLength());
  return key;
}
