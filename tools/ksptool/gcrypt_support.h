// libgcrypt as the tool uses it: hashes, random bytes and big-number arithmetic for the
// public-key side (verification, encryption). The same code on both targets.
#pragma once

#include <string>

#include "tools/ksptool/bytes.h"

std::string GcryptVersion();

Bytes RandomBytes(size_t count);
// Random bytes none of which is zero, for PKCS #1 v1.5 encryption padding.
Bytes RandomNonZeroBytes(size_t count);

// base^exponent mod modulus on big-endian unsigned numbers; the result has exactly
// `width` bytes (leading zeros kept).
Bytes ModularPower(const Bytes& base, const Bytes& exponent, const Bytes& modulus, size_t width);

// libgcrypt's own check of an RSA-PSS signature over `hash`: MGF1 with the signature's hash
// (gcryptAlgorithm, a GCRY_MD_ number) and a salt of exactly saltLength bytes.
bool VerifyPssWithGcrypt(const Bytes& modulus, const Bytes& exponent, int gcryptAlgorithm,
                         const Bytes& hash, size_t saltLength, const Bytes& signature);

// libgcrypt's own check of an ECDSA signature (r, s) over `hash` with the uncompressed
// point on the curve of that libgcrypt name ("NIST P-256"). The hash is handed over as a
// hash of its algorithm, so that libgcrypt cuts it to the order's length itself.
bool VerifyEcdsaWithGcrypt(const char* curveName, const Bytes& point, int gcryptAlgorithm,
                           const Bytes& hash, const Bytes& r, const Bytes& s);
