// Reads DER element by element, for the certificates and public keys given to the tool.
// Every element must lie wholly inside its parent; nothing reads past the input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/ksptool/bytes.h"

struct DerItem {
  uint8_t tag = 0;
  const uint8_t* whole = nullptr;  // identifier, length octets and contents
  size_t wholeLength = 0;
  const uint8_t* contents = nullptr;
  size_t length = 0;

  Bytes Whole() const { return Bytes(whole, whole + wholeLength); }
  Bytes Contents() const { return Bytes(contents, contents + length); }
};

class CDerReader {
 public:
  CDerReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  explicit CDerReader(const Bytes& bytes) : CDerReader(bytes.data(), bytes.size()) {}
  // The contents of a constructed element.
  explicit CDerReader(const DerItem& item) : CDerReader(item.contents, item.length) {}

  bool AtEnd() const { return m_offset == m_size; }
  // False for a malformed element (single-byte tags only, definite lengths of at most
  // four octets) or at the end; the position then stays.
  bool Next(DerItem* item);
  // Next, and the tag must be `tag`.
  bool Next(uint8_t tag, DerItem* item);
  // The next element's tag without moving; false at the end.
  bool PeekTag(uint8_t* tag) const;

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_offset = 0;
};
