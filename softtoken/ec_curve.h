// The elliptic curves the token makes and uses keys on, known to callers by CKA_EC_PARAMS:
// the DER of the curve's named-curve OID.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptoki/pkcs11_types.h"
#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

struct EcCurve {
  const char* gcryptName;  // libgcrypt's name, "NIST P-256"
  unsigned bits;           // of the field and of the group order
  size_t bytes;            // of each coordinate and of each half of a signature
  const uint8_t* params;   // the OID's whole DER element
  size_t paramsSize;

  SecureBytes Params() const { return MakeBytes(params, paramsSize); }
};

// CKR_OK with the curve that CKA_EC_PARAMS names. CKR_ATTRIBUTE_VALUE_INVALID when the
// value is not one DER element, CKR_DOMAIN_PARAMS_INVALID when it gives the curve another
// way than by name (explicit parameters, implicitlyCA, a printable name),
// CKR_CURVE_NOT_SUPPORTED for a named curve the token lacks.
CK_RV FindCurve(const SecureBytes& ecParams, const EcCurve** curve);

}  // namespace qzr::softtoken
