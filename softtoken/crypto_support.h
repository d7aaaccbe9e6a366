// The few libgcrypt services the token shares between its parts: one-time set-up,
// random bytes and message digests named by their PKCS #11 mechanism.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptoki/pkcs11_types.h"
#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

// Sets libgcrypt up once per process; a host program that set it up first is respected.
void EnsureCryptoReady();

void RandomBytes(void* buffer, size_t size);
// Mixes a caller's bytes into the generator's pool, credited with no entropy: a seed can
// add to what the generator has, never replace it.
void AddRandomSeed(const void* seed, size_t size);

// libgcrypt's number of a digest given as CKM_SHA_1 ... CKM_SHA512; 0 when unknown.
int DigestFromMechanism(CK_MECHANISM_TYPE mechanism);
// The same for a mask generation function CKG_MGF1_SHA1 ... CKG_MGF1_SHA224.
int DigestFromMgf(CK_RSA_PKCS_MGF_TYPE mgf);

size_t DigestLength(int digest);
SecureBytes Digest(int digest, const uint8_t* data, size_t size);

}  // namespace qzr::softtoken
