#include "tools/ksptool/der_reader.h"

bool CDerReader::Next(DerItem* item) {
  size_t at = m_offset;
  if (m_size - at < 2) return false;
  const uint8_t tag = m_data[at++];
  if ((tag & 0x1F) == 0x1F) return false;
  size_t length = m_data[at++];
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || m_size - at < count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | m_data[at++];
  }
  if (m_size - at < length) return false;
  item->tag = tag;
  item->whole = m_data + m_offset;
  item->contents = m_data + at;
  item->length = length;
  item->wholeLength = at + length - m_offset;
  m_offset = at + length;
  return true;
}

bool CDerReader::Next(uint8_t tag, DerItem* item) {
  uint8_t next = 0;
  return PeekTag(&next) && next == tag && Next(item);
}

bool CDerReader::PeekTag(uint8_t* tag) const {
  if (m_offset >= m_size) return false;
  *tag = m_data[m_offset];
  return true;
}
