#include "encoding/der_encoder.h"

#include <cstring>

namespace {

// Big-endian bytes of value without leading zero bytes; at least one byte.
uint32_t WriteMinimalBigEndian(uint32_t value, uint8_t* out) {
  uint32_t count = 1;
  while (count < 4 && (value >> (8 * count)) != 0) {
    ++count;
  }
  for (uint32_t i = 0; i < count; ++i) {
    out[i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
  }
  return count;
}

}  // namespace

CSecureBuffer EncodeDerElement(uint32_t identifier, const CSecureBuffer& contents) {
  uint8_t header[9];
  uint32_t headerLength = WriteMinimalBigEndian(identifier, header);
  const uint32_t length = contents.GetLength();
  if (length < 0x80) {
    header[headerLength++] = static_cast<uint8_t>(length);
  } else {
    uint8_t* lengthOctet = header + headerLength++;
    const uint32_t count = WriteMinimalBigEndian(length, header + headerLength);
    *lengthOctet = static_cast<uint8_t>(0x80 | count);
    headerLength += count;
  }
  const CSecureBuffer head(header, headerLength);
  if (head.GetLength() != headerLength) {
    return CSecureBuffer();
  }
  return Concat(head, contents);
}
