/*
 * Matches a caller's CKA_EC_PARAMS byte for byte against a fixed table of three named curves. The
 * answer is a pointer into that table, which has static storage, so holders neither own it nor
 * free it.
 */
#include "softtoken/ec_curve.h"

#include <cstring>

#include "softtoken/der_reader.h"

namespace qzr::softtoken {

namespace {

// 1.2.840.10045.3.1.7, 1.3.132.0.34 and 1.3.132.0.35.
const uint8_t kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const uint8_t kP384[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
const uint8_t kP521[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};

const EcCurve kCurves[] = {
    {"NIST P-256", 256, 32, kP256, sizeof(kP256)},
    {"NIST P-384", 384, 48, kP384, sizeof(kP384)},
    {"NIST P-521", 521, 66, kP521, sizeof(kP521)},
};

}  // namespace

CK_RV FindCurve(const SecureBytes& ecParams, const EcCurve** curve) {
  CDerReader reader(ecParams.data(), ecParams.size());
  CDerReader contents;
  uint8_t tag = 0;
  if (!reader.Next(&tag, &contents) || !reader.AtEnd()) return CKR_ATTRIBUTE_VALUE_INVALID;
  if (tag != kDerOid) return CKR_DOMAIN_PARAMS_INVALID;
  for (const EcCurve& known : kCurves) {
    // Sizes are compared first, so memcmp reads neither array past its end; tag and length bytes
    // take part in the match.
    if (known.paramsSize == ecParams.size() &&
        std::memcmp(known.params, ecParams.data(), ecParams.size()) == 0) {
      *curve = &known;
      return CKR_OK;
    }
  }
  return CKR_CURVE_NOT_SUPPORTED;
}

}  // namespace qzr::softtoken
