/*
 * Checks that ReadCertificatePublicKey finds the RSA modulus and exponent in a DER certificate,
 * and that StripLeadingZeros shortens such values correctly. The input is a fixture certificate or
 * a skeleton built from the inside out: PublicKeyInfo encodes the two INTEGERs and
 * CertificateAround wraps them in the outer elements. HexText turns the returned buffers into text
 * for comparison. Inputs to be refused are empty, cut or altered, or have a bit string without a
 * complete key.
 */
#include "encoding/certificate_public_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoding/buffer_bytes.h"
#include "encoding/certificate_fixtures.h"

namespace {

// Writes the high half of each byte first, in upper case and without spaces, so the bytes C3 01
// give "C301". Expected strings must have this form.
std::string HexText(const CSecureBuffer& buffer) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint32_t i = 0; i < buffer.GetLength(); ++i) {
    text += kDigits[buffer.GetData()[i] >> 4];
    text += kDigits[buffer.GetData()[i] & 0xF];
  }
  return text;
}

// A certificate skeleton around a given SubjectPublicKeyInfo: enough structure for the
// reader's path, nothing a real certificate would need beyond it.
std::vector<uint8_t> CertificateAround(const std::vector<uint8_t>& publicKeyInfo) {
  // Version, serial number 7 and four empty SEQUENCEs: the reader has to step over them to reach
  // publicKeyInfo.
  std::vector<uint8_t> tbs = Hex("A0 03 02 01 02  02 01 07  30 00  30 00  30 00  30 00");
  tbs.insert(tbs.end(), publicKeyInfo.begin(), publicKeyInfo.end());
  auto wrap = [](uint8_t tag, const std::vector<uint8_t>& contents) {
    std::vector<uint8_t> element{tag};
    // Lengths from 0x80 need a prefix that counts the length octets: 0x7F is written 7F, 0x80 is
    // 81 80 and 0x123 is 82 01 23. Every form ends with the low octet, so it is pushed after the
    // branches. Contents over 0xFFFF bytes do not fit.
    if (contents.size() >= 0x100) {
      element.push_back(0x82);
      element.push_back(static_cast<uint8_t>(contents.size() >> 8));
    } else if (contents.size() >= 0x80) {
      element.push_back(0x81);
    }
    element.push_back(static_cast<uint8_t>(contents.size()));
    element.insert(element.end(), contents.begin(), contents.end());
    return element;
  };
  std::vector<uint8_t> certificate = wrap(0x30, tbs);
  const std::vector<uint8_t> rest = Hex("30 00  03 01 00");
  certificate.insert(certificate.end(), rest.begin(), rest.end());
  return wrap(0x30, certificate);
}

// SubjectPublicKeyInfo holding an RSAPublicKey with these INTEGER value bytes.
std::vector<uint8_t> PublicKeyInfo(const std::string& modulusHex,
                                   const std::string& exponentHex) {
  const std::vector<uint8_t> modulus = Hex(modulusHex);
  const std::vector<uint8_t> exponent = Hex(exponentHex);
  // The one-octet lengths in this function are short form, which ends at 0x7F. The info contents
  // take 24 bytes plus both values, so modulus and exponent together may have at most 103 bytes.
  // For 00 C3 01 02 and 01 00 01 the SEQUENCE length is 4 + 4 + 3 = 11.
  std::vector<uint8_t> rsa{0x30, static_cast<uint8_t>(4 + modulus.size() + exponent.size()),
                           0x02, static_cast<uint8_t>(modulus.size())};
  rsa.insert(rsa.end(), modulus.begin(), modulus.end());
  rsa.push_back(0x02);
  rsa.push_back(static_cast<uint8_t>(exponent.size()));
  rsa.insert(rsa.end(), exponent.begin(), exponent.end());
  std::vector<uint8_t> bitString{0x03, static_cast<uint8_t>(rsa.size() + 1), 0x00};
  bitString.insert(bitString.end(), rsa.begin(), rsa.end());
  std::vector<uint8_t> info = Hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00");
  info.insert(info.end(), bitString.begin(), bitString.end());
  // The length goes in before the tag because it must count neither of these two bytes: 24 + 7 =
  // 31 for the example above.
  info.insert(info.begin(), static_cast<uint8_t>(info.size()));
  info.insert(info.begin(), 0x30);
  return info;
}

TEST(ReadCertificatePublicKey, GivesWhatOpensslReadFromEachCertificate) {
  for (const ExpectedCertificateFields& expected : kExpectedCertificateFields) {
    SCOPED_TRACE(expected.name);
    CSecureBuffer modulus, exponent;
    ASSERT_TRUE(ReadCertificatePublicKey(CertificateBuffer(expected.name), modulus, exponent));
    // The sign octet DER puts in front of the modulus is gone: 2048 bits are 256 bytes.
    EXPECT_EQ(HexText(modulus), expected.modulusHex);
    EXPECT_EQ(HexText(exponent), expected.exponentHex);
  }
}

TEST(ReadCertificatePublicKey, ValuesWithoutLeadingZerosAsStored) {
  struct Case {
    const char* modulus;
    const char* exponent;
    const char* expectedModulus;
    const char* expectedExponent;
  };
  const Case cases[] = {
      {"00 C3 01 02", "01 00 01", "C30102", "010001"},
      {"7F 01", "03", "7F01", "03"},
      // Not minimal DER, but the values a blob needs all the same.
      {"00 00 C3 01", "00 03", "C301", "03"},
      {"00", "01", "00", "01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modulus);
    const std::vector<uint8_t> der = CertificateAround(PublicKeyInfo(c.modulus, c.exponent));
    CSecureBuffer modulus, exponent;
    ASSERT_TRUE(ReadCertificatePublicKey(Buffer(der), modulus, exponent));
    EXPECT_EQ(HexText(modulus), c.expectedModulus);
    EXPECT_EQ(HexText(exponent), c.expectedExponent);
  }
}

TEST(ReadCertificatePublicKey, RefusesWhatHoldsNoReadableKey) {
  const CSecureBuffer real = CertificateBuffer("v3_rsa2048");
  std::vector<uint8_t> truncated(real.GetData(), real.GetData() + 200);
  std::vector<uint8_t> badLength(real.GetData(), real.GetData() + real.GetLength());
  badLength[1] = 0x83;
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> inputs = {
      {"empty", {}},
      {"truncated before the key", truncated},
      {"length octet 0x83", badLength},
      {"bit string holds only the unused-bits octet",
       CertificateAround(Hex("30 12 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 01 00"))},
      {"one INTEGER only",
       CertificateAround(Hex("30 18 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00"
                             "03 07 00 30 04 02 02 C3 01"))},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.first);
    // One known byte in each output shows that a refusal leaves both as they were.
    CSecureBuffer modulus(FromByte(0x11)), exponent(FromByte(0x22));
    EXPECT_FALSE(ReadCertificatePublicKey(Buffer(input.second), modulus, exponent));
    EXPECT_EQ(HexText(modulus), "11");
    EXPECT_EQ(HexText(exponent), "22");
  }
}

// Cut inside the exponent 01 00 01, a certificate would give 01 or 01 00 if the elements
// around the cut were taken as far as they go.
TEST(ReadCertificatePublicKey, RefusesACertificateCutInsideTheExponent) {
  const CertificateFixture& fixture = FindCertificate("v3_rsa2048");
  const std::vector<uint8_t> whole(fixture.der, fixture.der + fixture.size);
  const std::vector<uint8_t> exponent = Hex("02 03 01 00 01");
  const auto at = std::search(whole.begin(), whole.end(), exponent.begin(), exponent.end());
  ASSERT_NE(at, whole.end());
  // Skips the tag 02 and the length 03, so the loop keeps one or two of the three value bytes.
  const size_t firstValueByte = static_cast<size_t>(at - whole.begin()) + 2;
  for (size_t kept = 1; kept <= 2; ++kept) {
    SCOPED_TRACE(kept);
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + firstValueByte + kept);
    CSecureBuffer modulus, exponentValue;
    EXPECT_FALSE(ReadCertificatePublicKey(Buffer(cut), modulus, exponentValue))
        << "exponent " << HexText(exponentValue);
  }
  // The uncut certificate is readable, so the refusals above come from the cut alone.
  CSecureBuffer modulus, exponentValue;
  ASSERT_TRUE(ReadCertificatePublicKey(Buffer(whole), modulus, exponentValue));
  EXPECT_EQ(HexText(exponentValue), "010001");
}

// Only zeros in front are dropped, and never the last byte: 00 00 00 shrinks to 00, while 01 00
// keeps its trailing zero. An empty buffer stays empty.
TEST(StripLeadingZeros, KeepsTheLastByteOfAZeroValue) {
  EXPECT_EQ(HexText(StripLeadingZeros(Buffer(Hex("00 00 00")))), "00");
  EXPECT_EQ(HexText(StripLeadingZeros(Buffer(Hex("00 80")))), "80");
  EXPECT_EQ(HexText(StripLeadingZeros(Buffer(Hex("01 00")))), "0100");
  EXPECT_EQ(StripLeadingZeros(CSecureBuffer()).GetLength(), 0u);
}

}  // namespace
