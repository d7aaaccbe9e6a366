#include "bench/ca_bundle.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

const char kSystemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

namespace {

ByteVector BigNumberParameter(const EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) return {};
  ByteVector bytes(static_cast<size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, bytes.data());
  BN_free(number);
  return bytes;
}

std::string SubjectLine(X509* x509) {
  char line[256];
  X509_NAME_oneline(X509_get_subject_name(x509), line, sizeof(line));
  return line;
}

}  // namespace

bool OpenSslRsaPublicKey(const uint8_t* der, size_t size, ByteVector& modulus,
                         ByteVector& exponent) {
  const unsigned char* cursor = der;
  X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(size));
  if (x509 == nullptr) return false;
  const EVP_PKEY* key = X509_get0_pubkey(x509);
  const bool isRsa = key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
  if (isRsa) {
    modulus = BigNumberParameter(key, OSSL_PKEY_PARAM_RSA_N);
    exponent = BigNumberParameter(key, OSSL_PKEY_PARAM_RSA_E);
  }
  X509_free(x509);
  return isRsa;
}

std::vector<BundleCertificate> ReadCaBundle(const char* path, size_t* unreadable) {
  std::vector<BundleCertificate> certificates;
  if (unreadable != nullptr) *unreadable = 0;
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path, "r"), BIO_free);
  if (!file) return certificates;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(file.get(), &name, &header, &data, &length) != 1) break;
    if (std::strcmp(name, "CERTIFICATE") == 0) {
      BundleCertificate certificate;
      certificate.der.assign(data, data + length);
      const unsigned char* cursor = data;
      X509* x509 = d2i_X509(nullptr, &cursor, length);
      if (x509 != nullptr) {
        certificate.subject = SubjectLine(x509);
        X509_free(x509);
        certificate.isRsa = OpenSslRsaPublicKey(data, static_cast<size_t>(length),
                                                certificate.modulus, certificate.exponent);
        certificates.push_back(std::move(certificate));
      } else if (unreadable != nullptr) {
        ++*unreadable;
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // The end of the file is reported as a missing PEM line; nobody is waiting for it.
  ERR_clear_error();
  return certificates;
}

std::vector<BundleCertificate> RsaCertificates(const std::vector<BundleCertificate>& all) {
  std::vector<BundleCertificate> rsa;
  for (const BundleCertificate& certificate : all) {
    if (certificate.isRsa) rsa.push_back(certificate);
  }
  return rsa;
}
