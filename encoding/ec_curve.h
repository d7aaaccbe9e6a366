// The elliptic curves an ECDSA key of ours may lie on, with every name the curve goes by:
// the CNG algorithm name, the named-curve identifier tokens and certificates carry, the
// size, and the magic of its CNG public key blob.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

struct EcCurve {
  // "ECDSA_P256", "ECDSA_P384", "ECDSA_P521".
  const WCHAR* algorithmName;
  // 256, 384, 521: the key's "Length" and the curve's field size in bits.
  uint32_t bits;
  // 32, 48, 66: the bytes of each coordinate of a point, and of each of r and s.
  uint32_t coordinateBytes;
  // The dwMagic of the curve's BCRYPT_ECCKEY_BLOB for a public key.
  uint32_t publicBlobMagic;
  // The DER OBJECT IDENTIFIER of the named curve, tag and length included: the value of
  // CKA_EC_PARAMS for a key on the curve.
  const uint8_t* namedCurve;
  size_t namedCurveLength;
};

// Null for a name that is none of the three, compared exactly as CNG passes it.
const EcCurve* FindEcCurveByAlgorithmName(const WCHAR* name);
// The curve whose named-curve DER is exactly these bytes (CKA_EC_PARAMS); null for any
// other value, explicit parameters among them.
const EcCurve* FindEcCurveByParameters(const uint8_t* der, size_t length);
// The curve whose OBJECT IDENTIFIER has these contents octets, as a certificate's
// algorithm parameters hold them once tag and length are read; null for another.
const EcCurve* FindEcCurveByOid(const uint8_t* contents, size_t length);
// The three curves, smallest first, for listing them; count set to 3.
const EcCurve* EcCurves(size_t& count);
