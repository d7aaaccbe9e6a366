/*
 * Builds DER from the inside out: the public functions return finished elements, and constructed
 * ones take finished children, so nested calls give nested encodings. Each shapes its contents and
 * leaves identifier and length to one common function. No state is kept between calls.
 */
#include "tools/ksptool/der_writer.h"

#include "encoding/oid.h"
#include "tools/ksptool/tool_failure.h"

namespace der {

namespace {

// Below 128 the length is a single octet; otherwise the first octet is 0x80 plus the number of
// big-endian octets after it. 300 is 0x012C and becomes 82 01 2C.
Bytes Length(size_t length) {
  if (length < 0x80) return Bytes{static_cast<uint8_t>(length)};
  Bytes octets;
  for (size_t rest = length; rest; rest >>= 8) octets.insert(octets.begin(), static_cast<uint8_t>(rest));
  octets.insert(octets.begin(), static_cast<uint8_t>(0x80 | octets.size()));
  return octets;
}

Bytes Concatenate(std::initializer_list<Bytes> elements) {
  Bytes all;
  for (const Bytes& element : elements) Append(all, element);
  return all;
}

}  // namespace

Bytes Element(uint8_t identifier, const Bytes& contents) {
  Bytes element{identifier};
  Append(element, Length(contents.size()));
  Append(element, contents);
  return element;
}

Bytes Sequence(std::initializer_list<Bytes> elements) {
  return Element(kSequence, Concatenate(elements));
}

Bytes Set(std::initializer_list<Bytes> elements) { return Element(kSet, Concatenate(elements)); }

Bytes UnsignedInteger(const Bytes& magnitude) {
  // The scan stops before the last byte, so an all-zero magnitude keeps one 00; an empty one is
  // given its 00 below. 00 00 80 shrinks to 80, gets a 00 in front and is encoded as 02 02 00 80.
  size_t first = 0;
  while (first + 1 < magnitude.size() && magnitude[first] == 0) ++first;
  Bytes contents(magnitude.begin() + static_cast<long>(first), magnitude.end());
  if (contents.empty()) contents.push_back(0);
  if (contents[0] & 0x80) contents.insert(contents.begin(), 0);
  return Element(kInteger, contents);
}

Bytes SmallInteger(uint32_t value) {
  Bytes magnitude;
  // Always four bytes, high byte first; UnsignedInteger then drops the leading zeros, so 3 becomes
  // 02 01 03.
  for (int shift = 24; shift >= 0; shift -= 8) magnitude.push_back(static_cast<uint8_t>(value >> shift));
  return UnsignedInteger(magnitude);
}

Bytes Oid(const char* dotted) {
  CSecureBuffer contents;
  if (!EncodeOid(dotted, contents)) FailInternal(std::string("bad object identifier ") + dotted);
  return Element(kOid, Bytes(contents.GetData(), contents.GetData() + contents.GetLength()));
}

Bytes Null() { return Element(kNull, Bytes()); }

// BER takes any nonzero octet as true, but DER allows FF only.
Bytes Boolean(bool value) { return Element(kBoolean, Bytes{static_cast<uint8_t>(value ? 0xFF : 0)}); }

Bytes BitString(const Bytes& bits) {
  Bytes contents{0};
  Append(contents, bits);
  return Element(kBitString, contents);
}

Bytes OctetString(const Bytes& octets) { return Element(kOctetString, octets); }

Bytes Utf8String(const std::string& text) { return Element(kUtf8String, BytesOf(text)); }

Bytes PrintableString(const std::string& text) { return Element(kPrintableString, BytesOf(text)); }

Bytes ContextExplicit(uint8_t number, const Bytes& element) {
  return Element(static_cast<uint8_t>(0xA0 | number), element);
}

}  // namespace der
