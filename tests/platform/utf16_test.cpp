/*
 * Checks the conversions between UTF-8 and UTF-16: valid text must survive both ways, while broken
 * input is refused by the strict reader and replaced with U+FFFD by the lenient one and by the
 * UTF-16 writer.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/utf16.h"

namespace {

TEST(Utf16, WellFormedTextGoesBothWays) {
  const struct {
    std::string utf8;
    WString utf16;
  } kCases[] = {
      {"", {}},
      {"key 1", {'k', 'e', 'y', ' ', '1'}},
      {"\xC3\xA9", {0xE9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xEF\xBF\xBF", {0xFFFF}},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(qzr_text::Utf16ToUtf8(c.utf16), c.utf8);
    // Starts non-empty so that a conversion that appended, or left the output alone for empty
    // input, would fail.
    WString wide = {'x'};
    EXPECT_TRUE(qzr_text::Utf8ToUtf16(c.utf8, wide));
    EXPECT_EQ(wide, c.utf16);
    EXPECT_EQ(qzr_text::Utf8ToUtf16Lenient(c.utf8), c.utf16);
  }
  // The cast picks the pointer overload; a null pointer reads as empty text.
  EXPECT_EQ(qzr_text::Utf16ToUtf8(static_cast<const WCHAR*>(nullptr)), "");
}

TEST(Utf16, UnpairedSurrogatesComeOutAsReplacements) {
  const WString kHigh = {'a', 0xD83D}, kLow = {0xDE00, 'b'}, kSwapped = {0xDE00, 0xD83D};
  EXPECT_EQ(qzr_text::Utf16ToUtf8(kHigh), "a\xEF\xBF\xBD");
  // The literal is split because "\xBDb" would be read as one hex escape.
  EXPECT_EQ(qzr_text::Utf16ToUtf8(kLow), "\xEF\xBF\xBD" "b");
  EXPECT_EQ(qzr_text::Utf16ToUtf8(kSwapped), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The strict reading refuses; the lenient one puts U+FFFD for each byte it cannot use.
TEST(Utf16, MalformedUtf8IsRefusedOrReplacedByteByByte) {
  const WCHAR R = 0xFFFD;
  // Sequences are replaced per byte, not per sequence: E2 82 gives two marks. ED A0 80 would
  // decode to U+D800 and F4 90 80 80 to 0x110000, so both are malformed despite their regular
  // shape. After C3 the bracket is kept, since it is valid by itself.
  const struct {
    const char* what;
    std::string utf8;
    WString lenient;
  } kCases[] = {
      {"lone continuation", "a\x80", {'a', R}},
      {"invalid lead", "\xFF" "b", {R, 'b'}},
      {"cut short", "\xE2\x82", {R, R}},
      {"overlong", "\xC0\xAF", {R, R}},
      {"surrogate", "\xED\xA0\x80", {R, R, R}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"continuation missing", "\xC3(", {R, '('}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WString wide;
    EXPECT_FALSE(qzr_text::Utf8ToUtf16(c.utf8, wide));
    EXPECT_EQ(qzr_text::Utf8ToUtf16Lenient(c.utf8), c.lenient);
  }
}

}  // namespace
