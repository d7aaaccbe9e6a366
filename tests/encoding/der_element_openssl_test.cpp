// The certificate templates against OpenSSL's own reading of the same certificates.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "encoding/buffer_bytes.h"
#include "encoding/certificate_fixtures.h"
#include "encoding/der_element.h"

namespace {

using ByteVector = std::vector<uint8_t>;

// Works with OpenSSL's i2d functions. Starting from a null pointer makes OpenSSL allocate the
// output, which has to go back through OPENSSL_free; a failure gives an empty vector.
template <typename T, typename Encode>
ByteVector EncodeWith(const T* value, Encode encode) {
  unsigned char* der = nullptr;
  const int length = encode(value, &der);
  if (length <= 0) {
    return {};
  }
  ByteVector bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// The contents of a DER element that OpenSSL wrote, found without our reader.
ByteVector ContentsOf(const ByteVector& der) {
  if (der.size() < 2) {
    return {};
  }
  // From 0x80 up, the low seven bits count the length octets that follow: 30 82 01 0A has a header
  // of 2 + 2 = 4. This holds for one-octet tags, the kind the callers pass.
  const size_t header = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F);
  return ByteVector(der.begin() + static_cast<long>(header), der.end());
}

// rest continues the template's path below the field: {!ANY!ANY goes inside the validity and takes
// its second element.
ByteVector Field(const CSecureBuffer& certificate, CertificateField field, const char* rest) {
  return Bytes(
      CDerElement(certificate).Extract((std::string(kCertificateTemplates[field]) + rest).c_str()).GetBytes());
}

ByteVector BigNumberParameter(EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  // With number null OpenSSL allocates the BIGNUM, so it is freed here. A key without this
  // parameter gives an empty vector.
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) {
    return {};
  }
  ByteVector bytes(static_cast<size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, bytes.data());
  BN_free(number);
  return bytes;
}

// DER puts a 00 before a positive INTEGER whose top bit is set, while BN_bn2bin writes none: 00 C1
// becomes C1. A lone 00 is the number zero and stays.
ByteVector WithoutSignOctet(ByteVector integer) {
  if (integer.size() > 1 && integer[0] == 0) {
    integer.erase(integer.begin());
  }
  return integer;
}

TEST(CertificateTemplatesAgainstOpenSsl, EveryFieldOfEveryFixture) {
  ASSERT_GT(kCertificateFixtureCount, 0u);
  for (size_t i = 0; i < kCertificateFixtureCount; ++i) {
    const CertificateFixture& fixture = kCertificateFixtures[i];
    SCOPED_TRACE(fixture.name);
    // d2i_X509 moves the pointer it is given, so it gets a copy.
    const unsigned char* cursor = fixture.der;
    X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(fixture.size));
    ASSERT_NE(x509, nullptr);
    const CSecureBuffer certificate = CertificateBuffer(fixture.name);

    const long version = X509_get_version(x509);
    // X509_get_version counts from 0, as the encoded field does: 2 is version 3. Version 1 is the
    // default and is left out of the certificate, so nothing may be found.
    EXPECT_EQ(Field(certificate, kCertificateVersion, ""),
              version == 0 ? ByteVector{} : ByteVector{static_cast<uint8_t>(version)});
    EXPECT_EQ(Field(certificate, kCertificateSerialNumber, ""),
              ContentsOf(EncodeWith(X509_get0_serialNumber(x509), i2d_ASN1_INTEGER)));
    // The algorithm inside the signed part, not the one repeated before the signature.
    EXPECT_EQ(Field(certificate, kCertificateSignatureAlgorithm, ""),
              ContentsOf(EncodeWith(X509_get0_tbs_sigalg(x509), i2d_X509_ALGOR)));
    EXPECT_EQ(Field(certificate, kCertificateIssuer, ""),
              ContentsOf(EncodeWith(X509_get_issuer_name(x509), i2d_X509_NAME)));
    EXPECT_EQ(Field(certificate, kCertificateValidity, "{!ANY"),
              ContentsOf(EncodeWith(X509_get0_notBefore(x509), i2d_ASN1_TIME)));
    EXPECT_EQ(Field(certificate, kCertificateValidity, "{!ANY!ANY"),
              ContentsOf(EncodeWith(X509_get0_notAfter(x509), i2d_ASN1_TIME)));
    EXPECT_EQ(Field(certificate, kCertificateSubject, ""),
              ContentsOf(EncodeWith(X509_get_subject_name(x509), i2d_X509_NAME)));
    EXPECT_EQ(Field(certificate, kCertificateSubjectPublicKeyInfo, ""),
              ContentsOf(EncodeWith(X509_get_X509_PUBKEY(x509), i2d_X509_PUBKEY)));

    const ASN1_BIT_STRING* issuerId = nullptr;
    const ASN1_BIT_STRING* subjectId = nullptr;
    X509_get0_uids(x509, &issuerId, &subjectId);
    EXPECT_EQ(issuerId, nullptr);
    EXPECT_EQ(subjectId, nullptr);
    EXPECT_EQ(Field(certificate, kCertificateIssuerUniqueId, ""), ByteVector{});
    EXPECT_EQ(Field(certificate, kCertificateSubjectUniqueId, ""), ByteVector{});

    const STACK_OF(X509_EXTENSION)* extensions = X509_get0_extensions(x509);
    EXPECT_EQ(Field(certificate, kCertificateExtensions, ""),
              extensions == nullptr
                  ? ByteVector{}
                  : ContentsOf(EncodeWith(extensions, i2d_X509_EXTENSIONS)));

    // Borrowed from x509, like the other get0 results, and gone once X509_free runs.
    EVP_PKEY* key = X509_get0_pubkey(x509);
    ASSERT_NE(key, nullptr);
    const CDerElement bits =
        CDerElement(certificate)
            .Extract((std::string(kCertificateTemplates[kCertificateSubjectPublicKeyInfo]) +
                      "{!SEQ!BIT")
                         .c_str());
    // Skips the unused-bits octet that begins a BIT STRING's contents; for an RSA certificate the
    // key SEQUENCE follows. An EC key has no n or e, so there both sides must come out empty.
    const CDerElement rsaKey(bits.GetBytes().Mid(1, 0xFFFFFFFFu));
    EXPECT_EQ(WithoutSignOctet(Bytes(rsaKey.Extract("!SEQ{!INT").GetBytes())),
              BigNumberParameter(key, OSSL_PKEY_PARAM_RSA_N));
    EXPECT_EQ(WithoutSignOctet(Bytes(rsaKey.Extract("!SEQ{!INT!INT").GetBytes())),
              BigNumberParameter(key, OSSL_PKEY_PARAM_RSA_E));
    X509_free(x509);
  }
}

}  // namespace
