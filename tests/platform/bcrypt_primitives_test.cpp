// The hash and random stand-ins of BCrypt, checked against OpenSSL's digests.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/cng.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Feeds the parts one call at a time and returns the digest. Failures are recorded with EXPECT
// because ASSERT cannot be used in a function that returns a value.
Bytes PlatformDigest(const WCHAR* algorithm, const std::vector<Bytes>& parts, ULONG length) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  Bytes digest(length);
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(BCryptCreateHash(handle, &hash, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
  // Each part is copied, since BCryptHashData takes a pointer to non-const data.
  for (Bytes part : parts) {
    EXPECT_EQ(BCryptHashData(hash, part.data(), static_cast<ULONG>(part.size()), 0),
              STATUS_SUCCESS);
  }
  EXPECT_EQ(BCryptFinishHash(hash, digest.data(), length, 0), STATUS_SUCCESS);
  EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(handle, 0), STATUS_SUCCESS);
  return digest;
}

Bytes OpensslDigest(const EVP_MD* md, const Bytes& data) {
  Bytes digest(EVP_MD_get_size(md));
  unsigned length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr), 1);
  return digest;
}

TEST(BcryptPrimitives, DigestsOfDataInPartsAreOpensslsOfTheWhole) {
  struct Case {
    const WCHAR* algorithm;
    const EVP_MD* md;
  };
  const Case cases[] = {{BCRYPT_SHA1_ALGORITHM, EVP_sha1()},
                        {BCRYPT_SHA256_ALGORITHM, EVP_sha256()},
                        {BCRYPT_SHA384_ALGORITHM, EVP_sha384()},
                        {BCRYPT_SHA512_ALGORITHM, EVP_sha512()}};
  // 130 bytes are two 64-byte blocks of SHA-1 and SHA-256, or one 128-byte block of SHA-384 and
  // SHA-512, with 2 bytes left over. Those must be carried on to the 3 bytes of `second`, and the
  // empty part between must change nothing.
  const Bytes first(130, 0x5A), second = {1, 2, 3}, empty;
  Bytes whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(EVP_MD_get0_name(c.md));
    const ULONG length = static_cast<ULONG>(EVP_MD_get_size(c.md));
    EXPECT_EQ(PlatformDigest(c.algorithm, {first, empty, second}, length),
              OpensslDigest(c.md, whole));
    // Without parts BCryptHashData is never called, and finishing at once must give the digest of
    // no data.
    EXPECT_EQ(PlatformDigest(c.algorithm, {}, length), OpensslDigest(c.md, empty));
  }
}

TEST(BcryptPrimitives, WhatTheStandInsDoNotOfferIsRefused) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  EXPECT_NE(BCryptOpenAlgorithmProvider(&handle, QZR_W("MD5"), nullptr, 0), STATUS_SUCCESS);
  // Algorithm names are compared with case: "SHA256" is known and "sha256" is not.
  EXPECT_NE(BCryptOpenAlgorithmProvider(&handle, QZR_W("sha256"), nullptr, 0), STATUS_SUCCESS);
  ASSERT_EQ(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
            STATUS_SUCCESS);
  BCRYPT_HASH_HANDLE hash = nullptr;
  UCHAR secret[4] = {};
  // A secret asks for a keyed hash (HMAC), which is refused here instead of being ignored and
  // giving a plain digest.
  EXPECT_NE(BCryptCreateHash(handle, &hash, nullptr, 0, secret, sizeof secret, 0),
            STATUS_SUCCESS);
  ASSERT_EQ(BCryptCreateHash(handle, &hash, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
  // The output must be exactly the digest's length.
  UCHAR digest[33];
  // SHA-256 gives 32 bytes, so 33 and 31 are the nearest wrong lengths. The hash must still be
  // there to destroy after both refusals.
  EXPECT_EQ(BCryptFinishHash(hash, digest, 33, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptFinishHash(hash, digest, 31, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
  int notAnAlgorithm = 0;
  // A pointer to something else must be recognised as no algorithm handle.
  EXPECT_EQ(BCryptCreateHash(&notAnAlgorithm, &hash, nullptr, 0, nullptr, 0, 0),
            STATUS_INVALID_HANDLE);
}

TEST(BcryptPrimitives, RandomBytesComeOnlyFromThePreferredGenerator) {
  Bytes first(32, 0), second(32, 0);
  ASSERT_EQ(BCryptGenRandom(nullptr, first.data(), 32, BCRYPT_USE_SYSTEM_PREFERRED_RNG),
            STATUS_SUCCESS);
  ASSERT_EQ(BCryptGenRandom(nullptr, second.data(), 32, BCRYPT_USE_SYSTEM_PREFERRED_RNG),
            STATUS_SUCCESS);
  // Two equal draws of 32 random bytes are practically impossible. As both buffers start as zeros,
  // a generator that wrote nothing would fail here.
  EXPECT_NE(first, second);
  EXPECT_NE(first, Bytes(32, 0));
  // A null algorithm handle is accepted only together with the flag for the system's generator.
  EXPECT_NE(BCryptGenRandom(nullptr, first.data(), 32, 0), STATUS_SUCCESS);
}

}  // namespace
