// The certificates of tests/encoding/data, built into the test program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "encoding/secure_buffer.h"

struct CertificateFixture {
  const char* name;
  const uint8_t* der;
  size_t size;
};

extern const CertificateFixture kCertificateFixtures[];
extern const size_t kCertificateFixtureCount;

inline const CertificateFixture& FindCertificate(const std::string& name) {
  for (size_t i = 0; i < kCertificateFixtureCount; ++i) {
    if (name == kCertificateFixtures[i].name) {
      return kCertificateFixtures[i];
    }
  }
  throw std::runtime_error("no certificate fixture " + name);
}

inline CSecureBuffer CertificateBuffer(const std::string& name) {
  const CertificateFixture& fixture = FindCertificate(name);
  return CSecureBuffer(fixture.der, static_cast<uint32_t>(fixture.size));
}

// What the openssl command read from each certificate when it was made.
struct ExpectedCertificateFields {
  const char* name;
  int version;
  const char* serialHex;
  const char* exponentHex;
  const char* modulusHex;
};

inline const ExpectedCertificateFields kExpectedCertificateFields[] = {
#include "encoding/data/expected_fields.inc"
};

// What the openssl command read from each EC certificate on one of our curves.
struct ExpectedEcPoint {
  const char* name;
  const char* algorithmName;  // of the curve, as CNG names it: "ECDSA_P256"
  const char* pointHex;       // 04 || X || Y
};

inline const ExpectedEcPoint kExpectedEcPoints[] = {
#include "encoding/data/expected_ec_points.inc"
};
