/*
 * Wraps libgcrypt's random generator and one-shot hashing, and maps PKCS #11 numbers to the digest
 * numbers the hashing functions take. Whatever calls the library runs its set-up first, so callers
 * need not; the two mappings only compare constants.
 */
#include "softtoken/crypto_support.h"

#include <gcrypt.h>

#include "platform/libgcrypt_setup.h"

namespace qzr::softtoken {

void EnsureCryptoReady() { qzr_gcrypt::EnsureLibgcryptReady(); }

void RandomBytes(void* buffer, size_t size) {
  EnsureCryptoReady();
  gcry_randomize(buffer, size, GCRY_STRONG_RANDOM);
}

void AddRandomSeed(const void* seed, size_t size) {
  EnsureCryptoReady();
  // The quality -1 leaves it to the library, which counts a caller's bytes for nothing.
  gcry_random_add_bytes(seed, size, -1);
}

int DigestFromMechanism(CK_MECHANISM_TYPE mechanism) {
  switch (mechanism) {
    case CKM_SHA_1: return GCRY_MD_SHA1;
    case CKM_SHA224: return GCRY_MD_SHA224;
    case CKM_SHA256: return GCRY_MD_SHA256;
    case CKM_SHA384: return GCRY_MD_SHA384;
    case CKM_SHA512: return GCRY_MD_SHA512;
    // No real digest has the number 0, so callers can test for it.
    default: return 0;
  }
}

int DigestFromMgf(CK_RSA_PKCS_MGF_TYPE mgf) {
  switch (mgf) {
    case CKG_MGF1_SHA1: return GCRY_MD_SHA1;
    case CKG_MGF1_SHA224: return GCRY_MD_SHA224;
    case CKG_MGF1_SHA256: return GCRY_MD_SHA256;
    case CKG_MGF1_SHA384: return GCRY_MD_SHA384;
    case CKG_MGF1_SHA512: return GCRY_MD_SHA512;
    default: return 0;
  }
}

size_t DigestLength(int digest) {
  EnsureCryptoReady();
  return gcry_md_get_algo_dlen(digest);
}

SecureBytes Digest(int digest, const uint8_t* data, size_t size) {
  // Sets the library up and sizes the buffer, since the hash call takes no output length: 32 bytes
  // for SHA-256.
  SecureBytes out(DigestLength(digest));
  gcry_md_hash_buffer(digest, out.data(), data, size);
  return out;
}

}  // namespace qzr::softtoken
