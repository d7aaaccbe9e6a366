// The byte string of the whole provider: reference-counted, copy on write, capacity in
// steps of 16, and every block overwritten with 0xAA before it goes back to the heap.
#pragma once

#include <cstdint>

struct SecureBufferBlock;

// Copies, assignments and sub-ranges share one storage block and only bump its count.
// Every operation that changes or enlarges the contents first gives the buffer a block of
// its own (copy on write), so a change is never seen through another buffer.
//
// Out of memory: Alloc and Realloc answer false, SetLength and CStr a null pointer; the
// buffer is then empty without a block. Copying constructions, Concat, FromByte, Fill and
// Append report it only through that empty result. Nothing ever writes into the shared
// empty value (it is read-only storage, so a stray write faults instead of spreading).
//
// Threads: the reference count is atomic, so buffers sharing a block may be copied and
// destroyed on different threads. One buffer object is still used by one thread at a time.
class CSecureBuffer {
 public:
  CSecureBuffer();
  CSecureBuffer(const void* bytes, uint32_t count);
  // The terminating zero is not part of the contents; a null text gives length 0.
  explicit CSecureBuffer(const char* text);
  CSecureBuffer(const CSecureBuffer& other);
  CSecureBuffer& operator=(const CSecureBuffer& other);
  ~CSecureBuffer();

  // Never null in a live buffer. Write only through what SetLength or CStr returned.
  const uint8_t* GetData() const { return m_data; }
  uint32_t GetLength() const { return m_length; }

  // Private storage of capacity round16(count), length 0; old contents discarded.
  bool Alloc(uint32_t count);
  // Private storage of capacity round16(count) keeping the first min(length, count) bytes.
  bool Realloc(uint32_t count);
  // Realloc, then length = count; bytes beyond the old length are not initialised.
  uint8_t* SetLength(uint32_t count);
  CSecureBuffer& Fill(uint32_t count, uint8_t value);
  // Zero byte behind the contents; the length stays, so the zero is not contents.
  char* CStr();
  // other may be this buffer itself; appending nothing leaves the storage shared.
  CSecureBuffer& Append(const CSecureBuffer& other);
  // Shares this buffer's block; a count of 0xFFFFFFFF or past the end gives the rest.
  CSecureBuffer Mid(uint32_t offset, uint32_t count) const;

  friend CSecureBuffer Concat(const CSecureBuffer& first, const CSecureBuffer& second);

 private:
  friend struct CSecureBufferInspector;

  void Release();
  void Share(const CSecureBuffer& other);
  bool IsPrivate() const;

  SecureBufferBlock* m_block;
  uint8_t* m_data;
  uint32_t m_length;
};

CSecureBuffer Concat(const CSecureBuffer& first, const CSecureBuffer& second);
CSecureBuffer FromByte(uint8_t value);

// The object is two pointers and a length: three 32-bit words on 32-bit Windows, 24 bytes
// where pointers are 8.
static_assert(sizeof(void*) != 4 || sizeof(CSecureBuffer) == 12,
              "CSecureBuffer is block, data and length");
static_assert(sizeof(void*) != 8 || sizeof(CSecureBuffer) == 24,
              "CSecureBuffer is block, data and length, padded to a pointer");
