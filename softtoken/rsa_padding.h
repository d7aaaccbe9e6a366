// The RSA block formats the token signs and decrypts with: PKCS #1 v1.5 (block types 1
// and 2), OAEP with a mask hash of its own, and PSS. Digests are libgcrypt numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

// 00 01 FF..FF 00 data, blockSize bytes in all; false when data leaves no room for the
// eight bytes of FF that the format requires.
bool EncodePkcs1Signature(const uint8_t* data, size_t size, size_t blockSize,
                          SecureBytes* block);

// The message of a 00 02 block; false on any defect, with no hint of which one.
bool DecodePkcs1Encryption(const SecureBytes& block, SecureBytes* message);

bool DecodeOaep(const SecureBytes& block, int digest, int maskDigest,
                const SecureBytes& label, SecureBytes* message);

// The PSS encoding of a digest for a modulus of modulusBits, left-padded to blockSize.
bool EncodePss(const uint8_t* hash, size_t hashSize, unsigned modulusBits, size_t blockSize,
               int digest, int maskDigest, size_t saltSize, SecureBytes* block);

// MGF1 of seed, size bytes long.
SecureBytes Mgf1(const uint8_t* seed, size_t seedSize, size_t size, int digest);

}  // namespace qzr::softtoken
