// Digests made by the platform's own hash algorithms (BCrypt): the provider computes no
// hash function itself.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/cng.h"

// One hash algorithm of the platform, open for as many digests as the object lives.
// Not copied: both copies would close the one algorithm handle.
class CPlatformDigest {
 public:
  struct Part {
    const uint8_t* data;
    uint32_t length;
  };

  // algorithm: a BCrypt hash algorithm name ("SHA256").
  explicit CPlatformDigest(const WCHAR* algorithm);
  ~CPlatformDigest();
  CPlatformDigest(const CPlatformDigest&) = delete;
  CPlatformDigest& operator=(const CPlatformDigest&) = delete;

  bool IsOpen() const { return m_algorithm != nullptr; }
  // The digest of the parts one after the other; output holds exactly the digest's
  // length. False when the platform refused any step.
  bool Compute(std::initializer_list<Part> parts, uint8_t* output, uint32_t outputLength) const;

 private:
  BCRYPT_ALG_HANDLE m_algorithm = nullptr;
};
