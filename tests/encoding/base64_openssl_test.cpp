// The base64 of every length from 0 to 200 bytes as OpenSSL writes and reads it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "encoding/base64.h"

namespace {

TEST(Base64OpenSsl, SameTextBothWaysForEveryLength) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (size_t size = 0; size <= 200; ++size) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes but leaves out of its result: 4 bytes need 4 * 2 + 1 = 9.
    std::vector<unsigned char> theirs(4 * ((size + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(theirs.data(), bytes.data(), static_cast<int>(size));
    const std::string text(reinterpret_cast<const char*>(theirs.data()), static_cast<size_t>(length));
    EXPECT_EQ(EncodeBase64(bytes.data(), bytes.size()), text);

    std::vector<uint8_t> back(Base64DecodedCapacity(text.size()));
    size_t written = 0;
    ASSERT_TRUE(DecodeBase64(text.data(), text.size(), back.data(), written));
    back.resize(written);
    EXPECT_EQ(back, bytes);
  }
}

}  // namespace
