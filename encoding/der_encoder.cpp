/*
 * Lays out an element in one allocation: identifier and length octets are gathered in a small
 * stack header, the total size is checked, then header and contents are copied in order. The
 * overload with a single contents buffer passes an empty second part, so both follow the same
 * path.
 */
#include "encoding/der_encoder.h"

#include <cstdint>
#include <cstring>

namespace {

// Big-endian bytes of value without leading zero bytes; at least one byte.
uint32_t WriteMinimalBigEndian(uint32_t value, uint8_t* out) {
  uint32_t count = 1;
  // Testing count first keeps the shift at 24 or less; shifting a 32-bit value by 32 is undefined.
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
  return EncodeDerElement(identifier, contents, CSecureBuffer());
}

CSecureBuffer EncodeDerElement(uint32_t identifier, const CSecureBuffer& first,
                               const CSecureBuffer& second) {
  const uint32_t firstLength = first.GetLength();
  const uint32_t secondLength = second.GetLength();
  if (secondLength > UINT32_MAX - firstLength) {
    return CSecureBuffer();
  }
  const uint32_t length = firstLength + secondLength;
  // At most 4 identifier bytes, 1 length-form octet and 4 length bytes.
  uint8_t header[9];
  uint32_t headerLength = WriteMinimalBigEndian(identifier, header);
  if (length < 0x80) {
    header[headerLength++] = static_cast<uint8_t>(length);
  } else {
    // The slot is reserved now and filled once count is known: length 300 gives 82 01 2C.
    uint8_t* lengthOctet = header + headerLength++;
    const uint32_t count = WriteMinimalBigEndian(length, header + headerLength);
    *lengthOctet = static_cast<uint8_t>(0x80 | count);
    headerLength += count;
  }
  // A wrapped sum would allocate too little for the copies below.
  if (length > UINT32_MAX - headerLength) {
    return CSecureBuffer();
  }
  // One block for the whole element: the DigestInfo of every signature is five of them.
  CSecureBuffer element;
  uint8_t* out = element.SetLength(headerLength + length);
  if (out == nullptr) {
    return CSecureBuffer();
  }
  std::memcpy(out, header, headerLength);
  if (firstLength != 0) std::memcpy(out + headerLength, first.GetData(), firstLength);
  if (secondLength != 0) {
    std::memcpy(out + headerLength + firstLength, second.GetData(), secondLength);
  }
  return element;
}
