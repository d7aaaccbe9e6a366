/*
 * One constant table backs three lookups: by algorithm name, by the full identifier DER and by its
 * contents octets alone. Each scans the rows in order and returns a pointer into the table, which
 * stays valid for the life of the program and is not the caller's to free.
 */
#include "encoding/ec_curve.h"

#include <cstring>

#include "encoding/wide_text.h"

namespace {

// 1.2.840.10045.3.1.7, 1.3.132.0.34 and 1.3.132.0.35.
const uint8_t kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const uint8_t kP384[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
const uint8_t kP521[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};

// "ECS1", "ECS3" and "ECS5" read as little-endian numbers.
constexpr uint32_t kP256PublicMagic = 0x31534345;
constexpr uint32_t kP384PublicMagic = 0x33534345;
constexpr uint32_t kP521PublicMagic = 0x35534345;

// Row order is what EcCurves hands out. The 521-bit curve needs 66 bytes per coordinate, since 65
// bytes hold only 520 bits.
const EcCurve kCurves[] = {
    {QZR_W("ECDSA_P256"), 256, 32, kP256PublicMagic, kP256, sizeof kP256},
    {QZR_W("ECDSA_P384"), 384, 48, kP384PublicMagic, kP384, sizeof kP384},
    {QZR_W("ECDSA_P521"), 521, 66, kP521PublicMagic, kP521, sizeof kP521},
};

// The OID's DER above is a tag, a one-byte length and the contents.
constexpr size_t kOidHeaderLength = 2;

}  // namespace

const EcCurve* FindEcCurveByAlgorithmName(const WCHAR* name) {
  if (name == nullptr) return nullptr;
  for (const EcCurve& curve : kCurves) {
    if (SameText(name, curve.algorithmName)) return &curve;
  }
  return nullptr;
}

const EcCurve* FindEcCurveByParameters(const uint8_t* der, size_t length) {
  if (der == nullptr) return nullptr;
  for (const EcCurve& curve : kCurves) {
    // Comparing lengths first keeps memcmp inside both arrays and rejects input that merely begins
    // with a known identifier.
    if (length == curve.namedCurveLength && std::memcmp(der, curve.namedCurve, length) == 0) {
      return &curve;
    }
  }
  return nullptr;
}

const EcCurve* FindEcCurveByOid(const uint8_t* contents, size_t length) {
  if (contents == nullptr) return nullptr;
  for (const EcCurve& curve : kCurves) {
    // The 10-byte P-256 encoding leaves 8 contents octets, the 7-byte ones leave 5, so an empty
    // value matches no curve.
    const size_t contentsLength = curve.namedCurveLength - kOidHeaderLength;
    if (length == contentsLength &&
        std::memcmp(contents, curve.namedCurve + kOidHeaderLength, length) == 0) {
      return &curve;
    }
  }
  return nullptr;
}

const EcCurve* EcCurves(size_t& count) {
  count = sizeof kCurves / sizeof kCurves[0];
  return kCurves;
}
