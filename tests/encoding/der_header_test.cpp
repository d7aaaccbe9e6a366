/*
 * Hands ReadDerHeader short byte runs with their exact size and checks either the tag, header
 * length and contents length it reports or its refusal.
 */
#include <gtest/gtest.h>

#include <vector>

#include "encoding/der_header.h"

namespace {

TEST(DerHeader, ReadsShortAndLongLengthsAndRefusesWhatDoesNotFit) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    uint8_t tag;
    // Identifier and length octets together: 30 81 02 has one identifier octet and two length
    // octets, so 3. The two bytes after them are the contents, which fit exactly.
    size_t headerLength;
    size_t contentsLength;
  } kCases[] = {
      {"short form", {0x02, 0x01, 0x05}, true, 0x02, 2, 1},
      {"empty contents", {0x05, 0x00}, true, 0x05, 2, 0},
      {"trailing bytes are the next element's", {0x04, 0x01, 0xAA, 0x30}, true, 0x04, 2, 1},
      {"one length octet", {0x30, 0x81, 0x02, 0x01, 0x02}, true, 0x30, 3, 2},
      {"four length octets", {0xA0, 0x84, 0x00, 0x00, 0x00, 0x01, 0xFF}, true, 0xA0, 6, 1},
      {"five length octets", {0x30, 0x85, 0, 0, 0, 0, 1, 0xFF}, false, 0, 0, 0},
      {"indefinite length", {0x30, 0x80, 0x00, 0x00}, false, 0, 0, 0},
      {"multi-octet tag", {0x1F, 0x81, 0x01, 0x00}, false, 0, 0, 0},
      {"contents past the end", {0x04, 0x03, 0xAA, 0xBB}, false, 0, 0, 0},
      {"length octets past the end", {0x04, 0x82, 0x01}, false, 0, 0, 0},
      {"identifier only", {0x04}, false, 0, 0, 0},
      {"nothing", {}, false, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    DerHeader header;
    ASSERT_EQ(ReadDerHeader(c.bytes.data(), c.bytes.size(), header), c.ok);
    // A refused row carries zeros only to fill the table. What header holds after a refusal is not
    // checked, so callers can't rely on it.
    if (!c.ok) continue;
    EXPECT_EQ(header.tag, c.tag);
    EXPECT_EQ(header.headerLength, c.headerLength);
    EXPECT_EQ(header.contentsLength, c.contentsLength);
  }
}

}  // namespace
