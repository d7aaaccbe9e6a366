/*
 * Checks the writing side of DER in growing pieces: one OID arc in base 128, dotted text turned
 * into OID contents, then identifier and length octets put around contents. Results are compared
 * with bytes written out in hex, except that contents given in two parts are also compared with
 * the one-part encoding of the same bytes. Where encoding can be refused, the output is filled
 * first to show that a refusal leaves it unchanged.
 */
#include "encoding/oid.h"

#include <gtest/gtest.h>

#include "encoding/buffer_bytes.h"
#include "encoding/der_encoder.h"

namespace {

// Each octet carries seven bits, and all but the last have the top bit set. 840 is 6 * 128 + 72,
// so it becomes 86 48. Pairs such as 127 and 128, or 16383 and 16384, lie on both sides of the
// point where one more octet is needed.
TEST(EncodeOidArc, Base128MostSignificantGroupFirst) {
  struct Case {
    uint32_t arc;
    const char* encoded;
  };
  const Case cases[] = {
      {0, "00"},           {1, "01"},          {127, "7F"},           {128, "81 00"},
      {840, "86 48"},      {16383, "FF 7F"},   {16384, "81 80 00"},   {113549, "86 F7 0D"},
      {2097151, "FF FF 7F"}, {2097152, "81 80 80 00"}, {0x7FFFFFFFu, "87 FF FF FF 7F"},
      {0xFFFFFFFFu, "8F FF FF FF 7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arc);
    EXPECT_EQ(Bytes(EncodeOidArc(c.arc)), Hex(c.encoded));
  }
}

// The first two arcs share one number, 40 * X + Y: 1.2 gives 42, which is 2A. 2.999 gives 1079, or
// 8 * 128 + 55, hence 88 37.
TEST(EncodeOid, DottedTextToContentsOctets) {
  struct Case {
    const char* text;
    const char* contents;
  };
  const Case cases[] = {
      {"1.2.840.113549.2.5", "2A 86 48 86 F7 0D 02 05"},
      {"1.3.14.3.2.26", "2B 0E 03 02 1A"},
      {"2.16.840.1.101.3.4.2.1", "60 86 48 01 65 03 04 02 01"},
      {"2.16.840.1.101.3.4.2.3", "60 86 48 01 65 03 04 02 03"},
      {"1.2", "2A"},
      {"0.0", "00"},
      {"1.2.", "2A"},                           // a trailing dot ends the text
      {"1.2.3.", "2A 03"},
      {"1.2.2147483647", "2A 87 FF FF FF 7F"},  // the largest arc
      {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16", "2A 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
      {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.", "2A 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
      {"1.02.0003", "2A 03"},                   // read as strtol reads decimals
      {"1. 2.+3", "2A 03"},
      // 40 * X + Y of 128 and more is written in base 128.
      {"2.48", "81 00"},
      {"2.999.3", "88 37 03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CSecureBuffer output;
    ASSERT_TRUE(EncodeOid(c.text, output));
    EXPECT_EQ(Bytes(output), Hex(c.contents));
  }
}

// At least two arcs and at most sixteen are taken, so "1." fails although "1.2." is accepted. A
// space is refused after a number but not before one.
TEST(EncodeOid, RefusesMalformedTextAndLeavesTheOutputAlone) {
  const char* const texts[] = {
      "", "1", "1.", "1..2", "1.2a", "1.2 ", "-1.2", "1.-2", "1.2.-0x", ".1.2", "a.b", "1,2",
      "1.2.2147483648",   // beyond a signed 32-bit arc
      "1.2.99999999999999999999",
      "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17",  // 17 arcs
      "2147483647.2147483647",  // 40 * X + Y beyond 32 bits
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    CSecureBuffer output("untouched");
    EXPECT_FALSE(EncodeOid(text, output));
    EXPECT_EQ(Bytes(output), Text("untouched"));
  }
  CSecureBuffer output("untouched");
  EXPECT_FALSE(EncodeOid(nullptr, output));
  EXPECT_EQ(Bytes(output), Text("untouched"));
}

// The identifier is a number whose bytes go out highest first without leading zeros: 0xBF20 gives
// BF 20, while zero still gives one octet. Lengths up to 127 take one octet; from 128 on, a count
// octet comes first, so 300 is 82 01 2C.
TEST(EncodeDerElement, IdentifierAndLengthOctets) {
  struct Case {
    uint32_t identifier;
    uint32_t length;
    const char* header;
  };
  const Case cases[] = {
      {0x04, 0, "04 00"},          {0x05, 0, "05 00"},
      {0x30, 127, "30 7F"},        {0x04, 128, "04 81 80"},
      {0x04, 200, "04 81 C8"},     {0x04, 255, "04 81 FF"},
      {0x04, 256, "04 82 01 00"},  {0x04, 300, "04 82 01 2C"},
      {0x04, 65535, "04 82 FF FF"}, {0x04, 65536, "04 83 01 00 00"},
      {0x00, 1, "00 01"},          {0xBF20, 1, "BF 20 01"},
      {0x1F8101, 1, "1F 81 01 01"}, {0xDF818101, 1, "DF 81 81 01 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.identifier << " " << std::dec << c.length);
    std::vector<uint8_t> contents(c.length);
    for (size_t i = 0; i < contents.size(); ++i) {
      // Multiplying by an odd number runs through all 256 byte values before repeating, so
      // misplaced contents are noticed even in the long rows.
      contents[i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> expected = Hex(c.header);
    expected.insert(expected.end(), contents.begin(), contents.end());
    EXPECT_EQ(Bytes(EncodeDerElement(c.identifier, Buffer(contents))), expected);
  }
  // A default-constructed buffer counts as empty contents and still yields a complete element.
  EXPECT_EQ(Bytes(EncodeDerElement(0x05, CSecureBuffer())), Hex("05 00"));
}

// Contents in two parts give the element of the parts joined, the length octets counting
// both; either part may be empty, and a sub-range is read from its own offset.
TEST(EncodeDerElement, TwoPartsAreTheElementOfThePartsJoined) {
  struct Case {
    uint32_t firstLength;
    uint32_t secondLength;
  };
  // The sums matter more than the parts: 60 + 67 is 127, the last short length, and 100 + 100
  // needs 81 C8 although each part alone would fit the short form. 128 + 128 is 256, the first to
  // need two length octets.
  const Case cases[] = {{0, 0}, {5, 0}, {0, 5}, {60, 67}, {100, 100}, {128, 128}, {3, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.firstLength << " + " << c.secondLength);
    std::vector<uint8_t> first(c.firstLength), second(c.secondLength);
    // The two parts follow different patterns, so swapping them would change the result.
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 3 + 1);
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(i * 5 + 2);
    std::vector<uint8_t> joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(Bytes(EncodeDerElement(0x30, Buffer(first), Buffer(second))),
              Bytes(EncodeDerElement(0x30, Buffer(joined))));
  }
  const CSecureBuffer whole(Buffer(Hex("01 02 03 04 05 06")));
  // The ranges skip 01 and 04: two bytes from offset 1 are 02 03, two from offset 4 are 05 06, and
  // the length counts all four.
  EXPECT_EQ(Bytes(EncodeDerElement(0x30, whole.Mid(1, 2), whole.Mid(4, 2))),
            Hex("30 04 02 03 05 06"));
}

}  // namespace
