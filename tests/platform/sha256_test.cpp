/*
 * Checks the SHA-256 and HMAC-SHA256 classes against known digests, compared as lowercase hex.
 * Each SHA-256 message is fed in pieces of several sizes, so the buffering between Update calls is
 * tested along with the result. The HMAC cases pass their data in one Update and vary the key
 * length instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/posix/sha256.h"

namespace {

std::string Hex(const qzr_posix::Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string Sha256(const std::string& message, size_t chunk) {
  qzr_posix::CSha256 hash;
  // The chunk must not be zero, or the loop would never advance. An empty message skips Update
  // entirely, so Final runs on a fresh object. With 1000000 bytes and chunk 63, the last piece is
  // a single byte.
  for (size_t at = 0; at < message.size(); at += chunk) hash.Update(message.data() + at, std::min(chunk, message.size() - at));
  return Hex(hash.Final());
}

// Published test vectors of the two algorithms.
TEST(Sha256, KnownDigestsWhateverTheChunking) {
  const struct {
    std::string message;
    const char* digest;
  } kVectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.message.substr(0, 20));
    for (size_t chunk : {size_t{1}, size_t{63}, size_t{64}, size_t{1000}}) {
      // One-byte pieces would mean a million Update calls here; the shorter messages cover that
      // size.
      if (v.message.size() > 100000 && chunk == 1) continue;
      EXPECT_EQ(Sha256(v.message, chunk), v.digest) << "chunk " << chunk;
    }
  }
}

TEST(HmacSha256, KnownMacsIncludingALongKey) {
  // A 131-byte key exceeds the 64-byte block, so HMAC hashes it first; the shorter keys are
  // zero-padded.
  const struct {
    std::string key;
    std::string data;
    const char* mac;
  } kVectors[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.data);
    qzr_posix::CHmacSha256 hmac(v.key.data(), v.key.size());
    hmac.Update(v.data.data(), v.data.size());
    EXPECT_EQ(Hex(hmac.Final()), v.mac);
  }
}

}  // namespace
