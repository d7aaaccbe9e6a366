// SHA-256 and HMAC-SHA-256, for the credential protection stand-in, which may use nothing
// beyond the standard library. Internal to platform/posix.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qzr_posix {

using Sha256Digest = std::array<uint8_t, 32>;

class CSha256 {
 public:
  CSha256();
  ~CSha256();
  void Update(const void* data, size_t size);
  Sha256Digest Final();

 private:
  void Block(const uint8_t* block);

  uint32_t m_state[8];
  uint8_t m_buffer[64];
  size_t m_buffered = 0;
  uint64_t m_length = 0;  // bytes hashed so far
};

class CHmacSha256 {
 public:
  CHmacSha256(const void* key, size_t keySize);
  ~CHmacSha256();
  void Update(const void* data, size_t size) { m_inner.Update(data, size); }
  Sha256Digest Final();

 private:
  CSha256 m_inner;
  uint8_t m_outerPad[64];
};

// Overwrites memory in a way the compiler may not drop.
void Wipe(void* data, size_t size);

}  // namespace qzr_posix
