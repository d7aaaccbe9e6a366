/*
 * Computes one digest over several byte ranges with a BCrypt algorithm: the constructor opens the
 * provider once, each Compute runs its own create, feed, finish and destroy cycle, and the
 * destructor closes the provider.
 */
#include "encoding/platform_digest.h"

CPlatformDigest::CPlatformDigest(const WCHAR* algorithm) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0) == STATUS_SUCCESS) {
    m_algorithm = handle;
  }
}

CPlatformDigest::~CPlatformDigest() {
  if (m_algorithm != nullptr) BCryptCloseAlgorithmProvider(m_algorithm, 0);
}

bool CPlatformDigest::Compute(std::initializer_list<Part> parts, uint8_t* output,
                              uint32_t outputLength) const {
  if (m_algorithm == nullptr) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The platform keeps the hash object itself (no object buffer given).
  if (BCryptCreateHash(m_algorithm, &hash, nullptr, 0, nullptr, 0, 0) != STATUS_SUCCESS) {
    return false;
  }
  bool done = true;
  for (const Part& part : parts) {
    if (part.length == 0) continue;
    // BCrypt's input is not const; it only reads it.
    if (BCryptHashData(hash, const_cast<PUCHAR>(part.data), part.length, 0) != STATUS_SUCCESS) {
      done = false;
      break;
    }
  }
  // A failed part skips the finish but still reaches the destroy below, so a created hash object
  // is released on success and failure alike.
  if (done) done = BCryptFinishHash(hash, output, outputLength, 0) == STATUS_SUCCESS;
  BCryptDestroyHash(hash);
  return done;
}
