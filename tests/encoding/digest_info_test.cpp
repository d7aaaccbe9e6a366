/*
 * Checks BuildDigestInfo byte for byte: a hash and a padding structure naming its algorithm go in,
 * and a known prefix followed by that hash must come out. The result is also read back through
 * CDerElement, so the writer and the reader are held to one layout. A null algorithm name and
 * names that are not recognised have tests of their own, since the first succeeds without a
 * wrapper and the second must fail.
 */
#include "encoding/digest_info.h"

#include <gtest/gtest.h>

#include <string>

#include "encoding/buffer_bytes.h"
#include "encoding/der_element.h"

namespace {

// Neighbouring bytes differ, so a lost or shifted byte shows up in a comparison. The cast wraps
// the count: index 96 gives 0xA0 + 96 = 256, stored as 00.
std::vector<uint8_t> Counting(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<uint8_t>(0xA0 + i);
  }
  return bytes;
}

std::vector<uint8_t> Joined(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
  std::vector<uint8_t> out = first;
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

struct DigestInfoCase {
  const WCHAR* algorithm;
  size_t hashLength;
  // Everything in front of the hash, the OCTET STRING header included. For MD5 with 300 bytes the
  // outer length is 14 + 4 + 300 = 318, written 82 01 3E.
  const char* prefix;
};

// The DigestInfo prefixes every PKCS #1 v1.5 signer writes for these hashes.
const DigestInfoCase kWellKnown[] = {
    {QZR_W("MD5"), 16, "30 20 30 0C 06 08 2A 86 48 86 F7 0D 02 05 05 00 04 10"},
    {QZR_W("SHA1"), 20, "30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14"},
    {QZR_W("SHA256"), 32, "30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20"},
    {QZR_W("SHA384"), 48, "30 41 30 0D 06 09 60 86 48 01 65 03 04 02 02 05 00 04 30"},
    {QZR_W("SHA512"), 64, "30 51 30 0D 06 09 60 86 48 01 65 03 04 02 03 05 00 04 40"},
    // The hash length is the caller's: the lengths follow it.
    {QZR_W("SHA256"), 20, "30 25 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 14"},
    {QZR_W("SHA1"), 0, "30 0D 30 09 06 05 2B 0E 03 02 1A 05 00 04 00"},
    {QZR_W("SHA512"), 200,
     "30 81 DA 30 0D 06 09 60 86 48 01 65 03 04 02 03 05 00 04 81 C8"},
    {QZR_W("MD5"), 300, "30 82 01 3E 30 0C 06 08 2A 86 48 86 F7 0D 02 05 05 00 04 82 01 2C"},
};

// Keeps the low byte of each character, enough for the ASCII names used here in trace messages.
std::string Narrow(const WCHAR* text) {
  std::string narrow;
  for (; *text != 0; ++text) {
    narrow += static_cast<char>(*text);
  }
  return narrow;
}

TEST(BuildDigestInfo, WrapsTheHashUnderItsAlgorithm) {
  for (const DigestInfoCase& c : kWellKnown) {
    SCOPED_TRACE(::testing::Message() << Narrow(c.algorithm) << " " << c.hashLength);
    const std::vector<uint8_t> hash = Counting(c.hashLength);
    BCRYPT_PKCS1_PADDING_INFO padding{c.algorithm};
    CSecureBuffer output;
    ASSERT_EQ(BuildDigestInfo(Buffer(hash), padding, output), 0);
    EXPECT_EQ(Bytes(output), Joined(Hex(c.prefix), hash));

    // Our own reader finds the hash where a verifier looks for it.
    EXPECT_EQ(Bytes(CDerElement(output).Extract("!SEQ{!SEQ!OCT").GetBytes()), hash);
  }
}

TEST(BuildDigestInfo, NoAlgorithmGivesTheBareHash) {
  const CSecureBuffer hash = Buffer(Counting(20));
  BCRYPT_PKCS1_PADDING_INFO padding{nullptr};
  // Filled beforehand to show that success replaces the old contents and does not append to them.
  CSecureBuffer output("old");
  ASSERT_EQ(BuildDigestInfo(hash, padding, output), 0);
  EXPECT_EQ(Bytes(output), Counting(20));
}

// Names match whole and with case: "sha1", "SHA1 " and "SHA2560" each differ from a known name by
// a little and must still fail.
TEST(BuildDigestInfo, UnknownAlgorithmsAreAnInternalErrorAndTouchNothing) {
  const WCHAR* const names[] = {
      QZR_W("MD2"),  QZR_W("MD4"),    QZR_W("sha1"),   QZR_W("SHA-1"), QZR_W("SHA1 "),
      QZR_W("SHA"),  QZR_W("SHA2560"), QZR_W(""),      QZR_W("SHA224"), QZR_W("MD5SHA1"),
  };
  for (const WCHAR* name : names) {
    SCOPED_TRACE(Narrow(name));
    BCRYPT_PKCS1_PADDING_INFO padding{name};
    CSecureBuffer output("untouched");
    EXPECT_EQ(BuildDigestInfo(Buffer(Counting(20)), padding, output),
              static_cast<SECURITY_STATUS>(0x8009002D));
    EXPECT_EQ(Bytes(output), Text("untouched"));
  }
}

}  // namespace
