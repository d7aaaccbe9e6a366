// The two forms of an ECDSA signature: r || s, each half the curve's coordinate size, as
// the provider (and PKCS #11 and CNG) give it, and the DER Ecdsa-Sig-Value
// SEQUENCE { r INTEGER, s INTEGER } that certificates, requests, TLS and OpenSSL carry.
#pragma once

#include <cstddef>

#include "tools/ksptool/bytes.h"

// r || s of even, non-zero length to DER; an odd or empty input fails as an internal error.
Bytes EcdsaSignatureToDer(const Bytes& rs);

// DER to r || s of 2 * coordinateBytes. False for anything but exactly one SEQUENCE of
// two minimal, positive INTEGERs that fit the coordinate size.
bool EcdsaSignatureFromDer(const Bytes& der, size_t coordinateBytes, Bytes* rs);
