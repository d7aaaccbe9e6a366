/*
 * Walks DER elements in memory it does not own, which must outlive the reader and those made from
 * it. Next parses and advances; the other reads go through it.
 */
#include "softtoken/der_reader.h"

#include "encoding/der_header.h"

namespace qzr::softtoken {

bool CDerReader::Next(uint8_t* tag, CDerReader* contents, SecureBytes* encoding) {
  DerHeader header;
  // A failed read leaves the position unchanged.
  if (!ReadDerHeader(data_ + offset_, size_ - offset_, header)) return false;
  const size_t at = offset_ + header.headerLength;
  const size_t end = at + header.contentsLength;
  *tag = header.tag;
  *contents = CDerReader(data_ + at, header.contentsLength);
  if (encoding) encoding->assign(data_ + offset_, data_ + end);
  offset_ = end;
  return true;
}

bool CDerReader::Enter(uint8_t tag, CDerReader* contents, SecureBytes* encoding) {
  // A different tag consumes nothing, so an optional element can be tried.
  if (PeekTag() != tag) return false;
  uint8_t seen = 0;
  return Next(&seen, contents, encoding);
}

bool CDerReader::Skip() {
  uint8_t tag = 0;
  CDerReader ignored;
  return Next(&tag, &ignored);
}

bool CDerReader::ReadBytes(uint8_t tag, SecureBytes* contents) {
  CDerReader inner;
  if (!Enter(tag, &inner)) return false;
  contents->assign(inner.data_, inner.data_ + inner.size_);
  return true;
}

bool CDerReader::ReadUnsigned(SecureBytes* value) {
  SecureBytes contents;
  if (!ReadBytes(kDerInteger, &contents) || contents.empty()) return false;
  // ReadBytes has already moved past the element here.
  if (contents[0] & 0x80) return false;  // negative: no key integer is
  // Keeps the last byte: 00 80 gives 80, a lone 00 stays.
  size_t skip = 0;
  while (skip + 1 < contents.size() && contents[skip] == 0) ++skip;
  value->assign(contents.begin() + static_cast<ptrdiff_t>(skip), contents.end());
  return true;
}

}  // namespace qzr::softtoken
