/*
 * Walks a PEM file block by block and keeps, for each certificate OpenSSL can parse, its DER
 * bytes, its subject and the parts of its RSA or EC public key. ReadCaBundle hands the same DER to
 * both key readers, and each parses the certificate again for itself, so either also works alone
 * on a single certificate. The values come out of the key through small helpers that copy them
 * into vectors and strings and return empty ones on failure.
 */
#include "bench/ca_bundle.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be local to this file.
const char kSystemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

namespace {

// OpenSSL allocates the number because the pointer goes in null, so it is freed here. BN_bn2bin
// writes big-endian without leading zeros: 65537 takes three bytes, 01 00 01.
ByteVector BigNumberParameter(const EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) return {};
  ByteVector bytes(static_cast<size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, bytes.data());
  BN_free(number);
  return bytes;
}

// The buffer has to hold the terminator too. A value that does not fit comes back as "", just like
// one the key does not have.
std::string TextParameter(const EVP_PKEY* key, const char* name) {
  char text[80] = {};
  size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, name, text, sizeof text, &length) != 1) return "";
  return std::string(text, length);
}

// The first call, without a buffer, only asks for the size; the second fills the vector.
ByteVector OctetParameter(const EVP_PKEY* key, const char* name) {
  size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, name, nullptr, 0, &length) != 1) return {};
  ByteVector bytes(length);
  if (EVP_PKEY_get_octet_string_param(key, name, bytes.data(), bytes.size(), &length) != 1) {
    return {};
  }
  bytes.resize(length);
  return bytes;
}

// The object belongs to OpenSSL's table and is not freed, but the encoding is allocated by
// i2d_ASN1_OBJECT and is. Tag and length are included: P-256 gives 06 08 and eight content bytes,
// ten in all.
ByteVector ObjectIdentifier(int nid) {
  const ASN1_OBJECT* object = nid == NID_undef ? nullptr : OBJ_nid2obj(nid);
  unsigned char* der = nullptr;
  const int length = object == nullptr ? 0 : i2d_ASN1_OBJECT(object, &der);
  if (length <= 0) return {};
  ByteVector bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

void ReadEcKey(const EVP_PKEY* key, OpenSslEcKey& ec) {
  // Read separately from the group name below: finding a known curve does not by itself make
  // namedCurve true.
  ec.namedCurve = TextParameter(key, OSSL_PKEY_PARAM_EC_ENCODING) == OSSL_PKEY_EC_ENCODING_GROUP;
  const int nid = OBJ_txt2nid(TextParameter(key, OSSL_PKEY_PARAM_GROUP_NAME).c_str());
  const char* nistName = nid == NID_undef ? nullptr : EC_curve_nid2nist(nid);
  ec.nistCurve = nistName == nullptr ? "" : nistName;
  ec.curveIdentifier = ObjectIdentifier(nid);
  ec.uncompressed = TextParameter(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT) ==
                    OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED;
  // An uncompressed P-256 point is 65 bytes: 04, then X and Y of 32 bytes each.
  ec.point = OctetParameter(key, OSSL_PKEY_PARAM_PUB_KEY);
  ec.bits = EVP_PKEY_get_bits(key);
}

// A subject longer than the buffer is cut to 255 characters, so this is text for messages and not
// a key to compare by.
std::string SubjectLine(X509* x509) {
  char line[256];
  X509_NAME_oneline(X509_get_subject_name(x509), line, sizeof(line));
  return line;
}

}  // namespace

bool OpenSslRsaPublicKey(const uint8_t* der, size_t size, ByteVector& modulus,
                         ByteVector& exponent) {
  // d2i_X509 moves the pointer it is given past what it read, hence a copy of der.
  const unsigned char* cursor = der;
  X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(size));
  if (x509 == nullptr) return false;
  // The key is borrowed from the certificate, so its values must be copied out before X509_free.
  // When the key is not RSA, the caller's vectors stay as they were.
  const EVP_PKEY* key = X509_get0_pubkey(x509);
  const bool isRsa = key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
  if (isRsa) {
    modulus = BigNumberParameter(key, OSSL_PKEY_PARAM_RSA_N);
    exponent = BigNumberParameter(key, OSSL_PKEY_PARAM_RSA_E);
  }
  X509_free(x509);
  return isRsa;
}

bool OpenSslEcPublicKey(const uint8_t* der, size_t size, OpenSslEcKey& key) {
  const unsigned char* cursor = der;
  X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(size));
  if (x509 == nullptr) return false;
  const EVP_PKEY* publicKey = X509_get0_pubkey(x509);
  const bool isEc = publicKey != nullptr && EVP_PKEY_get_base_id(publicKey) == EVP_PKEY_EC;
  if (isEc) ReadEcKey(publicKey, key);
  X509_free(x509);
  return isEc;
}

// P-224 has a NIST name too and is still refused, as is a default-constructed key.
bool IsNamedUncompressedPrimeCurveKey(const OpenSslEcKey& key) {
  return key.namedCurve && key.uncompressed &&
         (key.nistCurve == "P-256" || key.nistCurve == "P-384" || key.nistCurve == "P-521");
}

std::vector<BundleCertificate> ReadCaBundle(const char* path, size_t* unreadable) {
  std::vector<BundleCertificate> certificates;
  // Zeroed before the file is opened, so a missing file gives an empty list and a count of 0.
  if (unreadable != nullptr) *unreadable = 0;
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path, "r"), BIO_free);
  if (!file) return certificates;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(file.get(), &name, &header, &data, &length) != 1) break;
    // The label must match exactly; a block with another label is skipped without being counted as
    // unreadable.
    if (std::strcmp(name, "CERTIFICATE") == 0) {
      BundleCertificate certificate;
      certificate.der.assign(data, data + length);
      // Only the cursor moves; data still points at the start of the block for the two key readers
      // below.
      const unsigned char* cursor = data;
      X509* x509 = d2i_X509(nullptr, &cursor, length);
      if (x509 != nullptr) {
        certificate.subject = SubjectLine(x509);
        X509_free(x509);
        certificate.isRsa = OpenSslRsaPublicKey(data, static_cast<size_t>(length),
                                                certificate.modulus, certificate.exponent);
        certificate.isEc =
            OpenSslEcPublicKey(data, static_cast<size_t>(length), certificate.ec);
        certificates.push_back(std::move(certificate));
      } else if (unreadable != nullptr) {
        ++*unreadable;
      }
    }
    // Each successful read allocates all three, so every pass has to reach these lines, including
    // one that skips its block.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // The end of the file is reported as a missing PEM line; nobody is waiting for it.
  ERR_clear_error();
  return certificates;
}

// Copies the entries, so the result outlives the list passed in, which may be a temporary.
std::vector<BundleCertificate> RsaCertificates(const std::vector<BundleCertificate>& all) {
  std::vector<BundleCertificate> rsa;
  for (const BundleCertificate& certificate : all) {
    if (certificate.isRsa) rsa.push_back(certificate);
  }
  return rsa;
}
