// The platform's hash algorithms and random generator as the provider uses them, on
// libgcrypt: the four SHA algorithms, one hash object per digest, and the system's
// preferred random generator.
#include <gcrypt.h>

#include <new>

#include "platform/cng.h"
#include "platform/libgcrypt_setup.h"

namespace {

const NTSTATUS kStatusNotFound = static_cast<NTSTATUS>(0xC0000225);

struct HashAlgorithm {
  const WCHAR* name;
  int digest;  // libgcrypt's number
};

// The algorithm handles are these entries: nothing to allocate or free.
const HashAlgorithm kAlgorithms[] = {
    {BCRYPT_SHA1_ALGORITHM, GCRY_MD_SHA1},
    {BCRYPT_SHA256_ALGORITHM, GCRY_MD_SHA256},
    {BCRYPT_SHA384_ALGORITHM, GCRY_MD_SHA384},
    {BCRYPT_SHA512_ALGORITHM, GCRY_MD_SHA512},
};

// What a hash handle points to. It belongs to the caller from BCryptCreateHash until
// BCryptDestroyHash; the digest length is kept for the size check in BCryptFinishHash.
struct HashObject {
  gcry_md_hd_t context;
  unsigned length;
};

// The loop stops at the first difference or at the end of a, so the names are equal only when both
// end there. Case matters.
bool SameName(const WCHAR* a, const WCHAR* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The handle is only compared with the addresses of the table's entries and never read through, so
// a null or foreign handle gives null instead of a fault.
const HashAlgorithm* FindAlgorithm(BCRYPT_ALG_HANDLE handle) {
  for (const HashAlgorithm& algorithm : kAlgorithms) {
    if (handle == &algorithm) return &algorithm;
  }
  return nullptr;
}

}  // namespace

extern "C" {

NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId,
                                            LPCWSTR, ULONG dwFlags) {
  if (phAlgorithm == nullptr || pszAlgId == nullptr) return STATUS_INVALID_PARAMETER;
  // No flag is supported, so an algorithm cannot be opened for keyed hashing; BCryptCreateHash
  // refuses a secret to match.
  if (dwFlags != 0) return STATUS_NOT_SUPPORTED;
  for (const HashAlgorithm& algorithm : kAlgorithms) {
    if (SameName(pszAlgId, algorithm.name)) {
      *phAlgorithm = const_cast<HashAlgorithm*>(&algorithm);
      return STATUS_SUCCESS;
    }
  }
  return kStatusNotFound;
}

// There is nothing to release, so a handle may be closed repeatedly, and hashes created from it go
// on working.
NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG) {
  return FindAlgorithm(hAlgorithm) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS WINAPI BCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash,
                                 PUCHAR pbHashObject, ULONG cbHashObject, PUCHAR pbSecret,
                                 ULONG cbSecret, ULONG dwFlags) {
  const HashAlgorithm* algorithm = FindAlgorithm(hAlgorithm);
  if (algorithm == nullptr) return STATUS_INVALID_HANDLE;
  if (phHash == nullptr) return STATUS_INVALID_PARAMETER;
  // The hash object is allocated here, so a caller's own buffer for it is refused, as are a secret
  // and flags.
  if (pbHashObject != nullptr || cbHashObject != 0 || pbSecret != nullptr || cbSecret != 0 ||
      dwFlags != 0) {
    return STATUS_NOT_SUPPORTED;
  }
  qzr_gcrypt::EnsureLibgcryptReady();
  // A failed allocation must come back as a status, not as an exception through the C interface.
  // The length comes from libgcrypt: 20 bytes for SHA-1, 32 for SHA-256.
  HashObject* hash = new (std::nothrow) HashObject{nullptr, gcry_md_get_algo_dlen(algorithm->digest)};
  if (hash == nullptr) return STATUS_NO_MEMORY;
  // When the context cannot be opened the object is freed and *phHash stays untouched, so the
  // caller has nothing to destroy.
  if (gcry_md_open(&hash->context, algorithm->digest, 0) != 0) {
    delete hash;
    return STATUS_NO_MEMORY;
  }
  *phHash = hash;
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptHashData(BCRYPT_HASH_HANDLE hHash, PUCHAR pbInput, ULONG cbInput, ULONG) {
  if (hHash == nullptr) return STATUS_INVALID_HANDLE;
  if (pbInput == nullptr && cbInput != 0) return STATUS_INVALID_PARAMETER;
  // Empty input leaves the digest as it was, and may come with a null pointer.
  if (cbInput != 0) gcry_md_write(static_cast<HashObject*>(hHash)->context, pbInput, cbInput);
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptFinishHash(BCRYPT_HASH_HANDLE hHash, PUCHAR pbOutput, ULONG cbOutput,
                                 ULONG) {
  if (hHash == nullptr) return STATUS_INVALID_HANDLE;
  HashObject* hash = static_cast<HashObject*>(hHash);
  // The output must be exactly the digest's length.
  if (pbOutput == nullptr || cbOutput != hash->length) return STATUS_INVALID_PARAMETER;
  // Reading finalises the context. The digest lies in memory the context owns, so it is copied out
  // before BCryptDestroyHash can free it. Algorithm 0 means the one the context was opened with.
  const unsigned char* digest = gcry_md_read(hash->context, 0);
  for (ULONG i = 0; i < cbOutput; ++i) pbOutput[i] = digest[i];
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash) {
  if (hHash == nullptr) return STATUS_INVALID_HANDLE;
  HashObject* hash = static_cast<HashObject*>(hHash);
  // The context goes first, while the object holding it still exists; the handle must not be used
  // afterwards.
  gcry_md_close(hash->context);
  delete hash;
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer,
                                ULONG dwFlags) {
  // Only the system's preferred generator is offered, asked for without a handle.
  if (hAlgorithm != nullptr || dwFlags != BCRYPT_USE_SYSTEM_PREFERRED_RNG) {
    return STATUS_INVALID_HANDLE;
  }
  if (pbBuffer == nullptr && cbBuffer != 0) return STATUS_INVALID_PARAMETER;
  // Asking for no bytes succeeds without initialising libgcrypt, even with a null buffer.
  if (cbBuffer == 0) return STATUS_SUCCESS;
  qzr_gcrypt::EnsureLibgcryptReady();
  gcry_randomize(pbBuffer, cbBuffer, GCRY_STRONG_RANDOM);
  return STATUS_SUCCESS;
}

}  // extern "C"
