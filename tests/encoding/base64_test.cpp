/*
 * Checks base64 encoding and both ways of decoding against short texts with known bytes. Decode
 * runs either reading into a buffer of the computed capacity and returns the result with only the
 * bytes written, so the tests can compare the two readings over one table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/base64.h"

namespace {

struct Decoded {
  bool ok;
  std::string bytes;
};

Decoded Decode(const std::string& text, bool strict) {
  std::vector<uint8_t> out(Base64DecodedCapacity(text.size()));
  size_t written = 0;
  bool ok = true;
  if (strict) {
    ok = DecodeBase64(text.data(), text.size(), out.data(), written);
  } else {
    // This reading reports no refusal here, so ok stays true.
    DecodeBase64SkippingOthers(text.data(), text.size(), out.data(), written);
  }
  EXPECT_LE(written, out.size());
  return {ok, std::string(out.begin(), out.begin() + static_cast<long>(written))};
}

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  const struct {
    std::string bytes;
    const char* text;
  } kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(EncodeBase64(data, c.bytes.size()), c.text);
    for (bool strict : {true, false}) {
      const Decoded back = Decode(c.text, strict);
      EXPECT_TRUE(back.ok);
      EXPECT_EQ(back.bytes, c.bytes);
    }
  }
}

// The strict reading refuses what the lenient one passes over; both give the same bytes
// for what they both read.
TEST(Base64, StrictRefusesWhatTheLenientReadingPassesOver) {
  // The lenient reading skips '=' and joins what follows: Zm8=Zm8= is read as Zm8Zm8, 36 bits,
  // giving 66 6F 19 9B with four bits dropped. The lone Y in Zm9vY carries only six bits, too few
  // for a byte.
  const struct {
    const char* text;
    bool strictOk;
    std::string lenientBytes;
  } kCases[] = {
      {"Zm9v\r\n YmFy\n", true, "foobar"},
      {"Zm9v*YmFy", false, "foobar"},
      {"Zm=9v", false, "foo"},
      {"Zg===", false, "f"},
      {"Zm9vY", false, "foo"},
      {"Zm8", true, "fo"},
      {"Zm8=Zm8=", false, "fo\x19\x9b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Decode(c.text, true).ok, c.strictOk);
    EXPECT_EQ(Decode(c.text, false).bytes, c.lenientBytes);
  }
}

}  // namespace
