/*
 * Reads the tag and length octets with one cursor, and fills header only after every check has
 * passed, so a failed call leaves it as it was.
 */
#include "encoding/der_header.h"

bool ReadDerHeader(const uint8_t* data, size_t size, DerHeader& header) {
  if (size < 2) return false;
  size_t at = 0;
  const uint8_t tag = data[at++];
  if ((tag & 0x1F) == 0x1F) return false;  // multi-octet tags never occur in what is read
  size_t length = data[at++];
  if (length & 0x80) {
    const size_t octets = length & 0x7F;
    if (octets == 0 || octets > 4 || size - at < octets) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | data[at++];
  }
  // Subtracting avoids the wrap that at + length could have with a 32-bit size_t.
  if (size - at < length) return false;
  header.tag = tag;
  header.headerLength = at;
  header.contentsLength = length;
  return true;
}
