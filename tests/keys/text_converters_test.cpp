#include "encoding/text_converters.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Decoding {
  std::vector<uint8_t> utf8;
  std::vector<uint16_t> utf16;
};

WString Wide(const std::vector<uint16_t>& units) {
  WString text;
  for (uint16_t unit : units) text.push_back(static_cast<WCHAR>(unit));
  return text;
}

std::string Narrow(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Utf8ToUtf16, DecodesAndReplacesAsTheTokenNamesNeedIt) {
  const Decoding cases[] = {
      {{0x41, 0xC3, 0xA9}, {0x0041, 0x00E9}},
      {{0xE2, 0x82, 0xAC}, {0x20AC}},
      {{0x80}, {0xFFFD}},
      {{0xC3}, {0xFFFD}},
      {{0xC3, 0x41}, {0xFFFD, 0x0041}},
      {{0xFF}, {0xFFFD}},
      {{0xF8, 0x41}, {0xFFFD, 0x0041}},
      // A new lead byte drops the unfinished sequence without a replacement.
      {{0xE2, 0x82, 0xC3, 0xA9}, {0x00E9}},
      // A stray continuation byte after a complete sequence.
      {{0xC3, 0xA9, 0xA9}, {0x00E9, 0xFFFD}},
      // Overlong forms are taken as they come.
      {{0xC0, 0x80}, {0x0000}},
      {{0xE0, 0x80, 0xC1}, {0xFFFD}},
      // Four bytes keep the low 16 bits of the code point (U+1F600 gives 0xF600).
      {{0xF0, 0x9F, 0x98, 0x80}, {0xF600}},
      {{0xF8, 0xC3, 0xA9}, {0xFFFD, 0x00E9}},
      {{0xC3, 0xF8}, {0xFFFD}},
      {{}, {}},
  };
  for (const Decoding& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf8));
    WString out = QZR_W("left over");
    Utf8ToUtf16(out, Narrow(c.utf8));
    EXPECT_EQ(out, Wide(c.utf16));
  }
}

TEST(Utf16ToUtf8, EncodesEachUnitByItself) {
  const Decoding cases[] = {
      {{0x41}, {0x0041}},
      {{0xC3, 0xA9}, {0x00E9}},
      {{0xDF, 0xBF}, {0x07FF}},
      {{0xE0, 0xA0, 0x80}, {0x0800}},
      {{0xE2, 0x82, 0xAC}, {0x20AC}},
      {{0xED, 0xA0, 0xBD}, {0xD83D}},
      {{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, {0xD83D, 0xDE00}},
      {{0x00}, {0x0000}},
  };
  for (const Decoding& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf16));
    std::string out = "left over";
    Utf16ToUtf8(out, Wide(c.utf16));
    EXPECT_EQ(out, Narrow(c.utf8));
  }
}

TEST(TextConverters, EveryWideStringSurvivesTheRoundTrip) {
  // Every unit alone, then all of them in one string.
  WString all;
  for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
    const WString one(1, static_cast<WCHAR>(unit));
    std::string utf8;
    WString back;
    Utf16ToUtf8(utf8, one);
    Utf8ToUtf16(back, utf8);
    ASSERT_EQ(back, one) << "unit " << unit;
    all.push_back(static_cast<WCHAR>(unit));
  }
  std::string utf8;
  WString back;
  Utf16ToUtf8(utf8, all);
  Utf8ToUtf16(back, utf8);
  EXPECT_EQ(back, all);
}

}  // namespace
