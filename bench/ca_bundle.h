// The certificates of the system's CA bundle, each with OpenSSL's own reading of its RSA
// public key: the reference that the DER benchmark and its test hold our reader to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using ByteVector = std::vector<uint8_t>;

struct BundleCertificate {
  std::string subject;  // one line, for messages
  ByteVector der;       // exactly the bytes of the PEM block
  bool isRsa = false;
  ByteVector modulus;   // big-endian, no leading zero octets
  ByteVector exponent;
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
