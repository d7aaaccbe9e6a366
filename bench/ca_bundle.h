// The certificates of the system's CA bundle, each with OpenSSL's own reading of its RSA
// or EC public key: the reference that the DER benchmark and its tests hold our readers to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using ByteVector = std::vector<uint8_t>;

// OpenSSL's reading of an EC public key.
struct OpenSslEcKey {
  bool namedCurve = false;     // the parameters name the curve rather than spell it out
  std::string nistCurve;       // "P-256"; empty for a curve without a NIST name
  ByteVector curveIdentifier;  // the curve's DER OBJECT IDENTIFIER, from OpenSSL's table
  bool uncompressed = false;   // the point's form in the certificate
  ByteVector point;            // as the certificate encodes it
  int bits = 0;
};

struct BundleCertificate {
  std::string subject;  // one line, for messages
  ByteVector der;       // exactly the bytes of the PEM block
  bool isRsa = false;
  ByteVector modulus;   // big-endian, no leading zero octets
  ByteVector exponent;
  bool isEc = false;
  OpenSslEcKey ec;
};

// Debian's ca-certificates bundle: every certificate under /etc/ssl/certs in one file.
extern const char kSystemCaBundle[];

// Every certificate of the PEM file, in file order; empty when the file cannot be read.
// A block OpenSSL cannot parse is left out (and counted in *unreadable when given).
std::vector<BundleCertificate> ReadCaBundle(const char* path = kSystemCaBundle,
                                            size_t* unreadable = nullptr);

// The RSA certificates only.
std::vector<BundleCertificate> RsaCertificates(const std::vector<BundleCertificate>& all);

// OpenSSL's reading of one DER certificate, as the benchmark's reference loop does it.
// False when OpenSSL cannot parse it or the key is not RSA.
bool OpenSslRsaPublicKey(const uint8_t* der, size_t size, ByteVector& modulus,
                         ByteVector& exponent);

// OpenSSL's reading of one DER certificate's EC key. False when OpenSSL cannot parse the
// certificate or the key is not EC.
bool OpenSslEcPublicKey(const uint8_t* der, size_t size, OpenSslEcKey& key);

// A key of the kind our EC reader takes, in OpenSSL's words: a named curve that is NIST's
// P-256, P-384 or P-521, and an uncompressed point.
bool IsNamedUncompressedPrimeCurveKey(const OpenSslEcKey& key);
