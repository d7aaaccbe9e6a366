#include "softtoken/der_reader.h"

namespace qzr::softtoken {

bool CDerReader::Next(uint8_t* tag, CDerReader* contents, SecureBytes* encoding) {
  size_t at = offset_;
  if (size_ - at < 2) return false;
  uint8_t elementTag = data_[at++];
  if ((elementTag & 0x1F) == 0x1F) return false;  // multi-byte tags never occur here
  size_t length = data_[at++];
  if (length & 0x80) {
    size_t octets = length & 0x7F;
    if (octets == 0 || octets > 4 || size_ - at < octets) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | data_[at++];
  }
  if (size_ - at < length) return false;
  *tag = elementTag;
  *contents = CDerReader(data_ + at, length);
  if (encoding) encoding->assign(data_ + offset_, data_ + at + length);
  offset_ = at + length;
  return true;
}

bool CDerReader::Enter(uint8_t tag, CDerReader* contents, SecureBytes* encoding) {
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
  if (contents[0] & 0x80) return false;  // negative: no key integer is
  size_t skip = 0;
  while (skip + 1 < contents.size() && contents[skip] == 0) ++skip;
  value->assign(contents.begin() + static_cast<ptrdiff_t>(skip), contents.end());
  return true;
}

}  // namespace qzr::softtoken
