// DER elements for the public key and certificate the tool builds. Each function gives
// one whole element: identifier, length octets and contents.
#pragma once

#include <initializer_list>
#include <string>

#include "tools/ksptool/bytes.h"

namespace der {

enum Tag : uint8_t {
  kBoolean = 0x01,
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kNull = 0x05,
  kOid = 0x06,
  kUtf8String = 0x0C,
  kPrintableString = 0x13,
  kIa5String = 0x16,
  kUtcTime = 0x17,
  kGeneralizedTime = 0x18,
  kSequence = 0x30,
  kSet = 0x31,
};

Bytes Element(uint8_t identifier, const Bytes& contents);
Bytes Sequence(std::initializer_list<Bytes> elements);
Bytes Set(std::initializer_list<Bytes> elements);
// An unsigned big-endian magnitude: leading zeros dropped, one 00 put back when the top
// bit is set, so the value stays positive.
Bytes UnsignedInteger(const Bytes& magnitude);
Bytes SmallInteger(uint32_t value);
// Dotted text such as "1.2.840.113549.1.1.11"; a text that is not an identifier fails
// as an internal error.
Bytes Oid(const char* dotted);
Bytes Null();
Bytes Boolean(bool value);
// No unused bits.
Bytes BitString(const Bytes& bits);
Bytes OctetString(const Bytes& octets);
Bytes Utf8String(const std::string& text);
Bytes PrintableString(const std::string& text);
// [number] EXPLICIT around one element.
Bytes ContextExplicit(uint8_t number, const Bytes& element);

}  // namespace der
