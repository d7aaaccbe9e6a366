// A reader of DER elements, enough for the RSA keys and certificates the token imports.
// Every read checks the element against the bytes left; nothing reads past them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerBitString = 0x03;
constexpr uint8_t kDerOctetString = 0x04;
constexpr uint8_t kDerNull = 0x05;
constexpr uint8_t kDerOid = 0x06;
constexpr uint8_t kDerSequence = 0x30;
constexpr uint8_t kDerContext0 = 0xA0;

class CDerReader {
 public:
  CDerReader() = default;
  CDerReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool AtEnd() const { return offset_ == size_; }
  // The tag of the next element, 0 at the end.
  uint8_t PeekTag() const { return AtEnd() ? 0 : data_[offset_]; }

  // Reads the next element whatever its tag.
  bool Next(uint8_t* tag, CDerReader* contents, SecureBytes* encoding = nullptr);
  // Reads the next element when it has the tag; contents then reads inside it.
  bool Enter(uint8_t tag, CDerReader* contents, SecureBytes* encoding = nullptr);
  bool Skip();
  // The magnitude of an INTEGER: its contents without the sign octet DER may put first.
  bool ReadUnsigned(SecureBytes* value);
  bool ReadBytes(uint8_t tag, SecureBytes* contents);

  const uint8_t* Data() const { return data_ + offset_; }
  size_t Remaining() const { return size_ - offset_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t offset_ = 0;
};

}  // namespace qzr::softtoken
