// The PKCS #1 encodings the public-key side needs: the signature block that a PKCS #1
// v1.5 signature opens to, and the two encryption paddings. k is the modulus size in
// bytes; a message too long for it ends the command with a usage error.
#pragma once

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/digest_algorithm.h"

// 00 01 FF..FF 00 T.
Bytes EncodeSignatureBlock(const Bytes& t, size_t k);
// 00 02 PS 00 M, PS random and non-zero, at least 8 bytes.
Bytes EncodePkcs1Encryption(const Bytes& message, size_t k);
// EME-OAEP with the label hashed by `labelHash` and the mask made by MGF1 over
// `maskHash` (PKCS #1 lets them differ; CNG uses one hash for both).
Bytes EncodeOaep(const Bytes& message, size_t k, const DigestAlgorithm& labelHash,
                 const DigestAlgorithm& maskHash, const Bytes& label);
// MGF1: the first `length` bytes of hash(seed || counter) for counter 0, 1, ...
Bytes Mgf1(const DigestAlgorithm& hash, const Bytes& seed, size_t length);
