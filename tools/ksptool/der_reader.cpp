/*
 * Steps over sibling DER elements by moving one offset through a borrowed buffer; items point into
 * that buffer, so it must outlive them.
 */
#include "tools/ksptool/der_reader.h"

#include "encoding/der_header.h"

bool CDerReader::Next(DerItem* item) {
  DerHeader header;
  if (!ReadDerHeader(m_data + m_offset, m_size - m_offset, header)) return false;
  item->tag = header.tag;
  item->whole = m_data + m_offset;
  item->wholeLength = header.headerLength + header.contentsLength;
  item->contents = item->whole + header.headerLength;
  item->length = header.contentsLength;
  m_offset += item->wholeLength;
  return true;
}

bool CDerReader::Next(uint8_t tag, DerItem* item) {
  uint8_t next = 0;
  // On a different tag the position stays, so a caller can probe for an optional element.
  return PeekTag(&next) && next == tag && Next(item);
}

bool CDerReader::PeekTag(uint8_t* tag) const {
  if (m_offset >= m_size) return false;
  *tag = m_data[m_offset];
  return true;
}
