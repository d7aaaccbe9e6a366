#include "encoding/der_element.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/buffer_bytes.h"
#include "encoding/certificate_fixtures.h"

namespace {

using Bytes_ = std::vector<uint8_t>;

Bytes_ Contents(const CDerElement& element) {
  return Bytes(element.GetBytes());
}

CDerElement Der(const std::string& hex) {
  return CDerElement(Buffer(Hex(hex)));
}

// A minimal DER writer of the tests' own, for structures no certificate tool makes.
Bytes_ Tlv(uint8_t identifier, const Bytes_& contents) {
  Bytes_ out{identifier};
  const size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

Bytes_ Join(std::initializer_list<Bytes_> parts) {
  Bytes_ out;
  for (const Bytes_& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST(ParseDerLength, ShortLongNonMinimalTruncatedAndOverflowingForms) {
  struct Case {
    const char* octets;
    bool parses;
    uint32_t length;
    uint32_t octetCount;
  };
  const Case cases[] = {
      {"00", true, 0, 1},
      {"05", true, 5, 1},
      {"7F", true, 127, 1},
      {"81 80", true, 128, 2},
      {"81 FF", true, 255, 2},
      {"82 01 00", true, 256, 3},
      {"82 FF FF", true, 65535, 3},
      {"82 01 2C 99", true, 300, 3},  // octets after the length are not looked at
      // Non-minimal forms are read as they stand.
      {"81 00", true, 0, 2},
      {"81 7F", true, 127, 2},
      {"82 00 05", true, 5, 3},
      {"82 00 FF", true, 255, 3},
      // Indefinite length and the forms with three or more octets are refused.
      {"80", false, 0, 0},
      {"83 01 00 00", false, 0, 0},
      {"84 FF FF FF FF", false, 0, 0},
      {"85 01 00 00 00 00", false, 0, 0},
      {"88 FF FF FF FF FF FF FF FF", false, 0, 0},
      {"FF", false, 0, 0},
      // Length octets past the end of the data.
      {"", false, 0, 0},
      {"81", false, 0, 0},
      {"82", false, 0, 0},
      {"82 01", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.octets);
    const Bytes_ octets = Hex(c.octets);
    uint32_t length = 0xDEADBEEF;
    uint32_t count = 0xDEADBEEF;
    // A copy of exactly the available bytes, so a read past them is a read past the heap
    // block for the sanitizers.
    const CSecureBuffer exact = Buffer(octets);
    EXPECT_EQ(ParseDerLength(exact.GetData(), exact.GetLength(), length, count), c.parses);
    if (c.parses) {
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(count, c.octetCount);
    }
  }
}

TEST(CDerElement, GetContentsOfTheFirstElement) {
  struct Case {
    const char* der;
    const char* contents;
  };
  const Case cases[] = {
      {"04 03 61 62 63", "616263"},
      {"04 81 03 61 62 63", "616263"},      // non-minimal length
      {"04 82 00 03 61 62 63", "616263"},   // non-minimal length
      {"02 01 05 02 01 03", "05"},          // a run: the first element
      {"30 06 02 01 05 02 01 03", "020105020103"},
      {"04 05 61 62", ""},                  // runs past the end of the data
      {"05 00", ""},
      {"04 83 00 00 01 61", ""},
      {"04 80 61 00 00", ""},
      {"04 82 01", ""},                     // truncated length octets
      {"04", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.der);
    EXPECT_EQ(Contents(Der(c.der).GetContents()), Hex(c.contents));
  }
}

TEST(CDerElement, GetChildWalksTheRun) {
  struct Case {
    const char* run;
    uint32_t index;
    const char* child;
  };
  const Case cases[] = {
      {"02 01 01 02 01 02 02 01 03", 0, "020101"},
      {"02 01 01 02 01 02 02 01 03", 2, "020103"},
      {"02 01 01 02 01 02 02 01 03", 3, ""},
      {"02 01 01 04 81 02 61 62", 1, "04810261 62"},
      {"02 01 01 04 05 61", 1, ""},                 // the last element runs past the end
      {"02 01 01 04 05 61", 0, "020101"},           // ... the one before it is whole
      {"02 01 01 04 05 61 02 01 07", 2, ""},        // nothing follows a cut element
      {"02 01 01 00 00 02 01 02", 1, ""},           // a zero identifier ends the run
      {"02 01 01 02 83 00 00 01 05", 0, "020101"},
      {"02 01 01 02 83 00 00 01 05", 1, ""},
      {"02 01 01 02", 1, ""},                       // one byte left is no element
      {"02", 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.run << " [" << c.index << "]");
    EXPECT_EQ(Contents(Der(c.run).GetChild(c.index)), Hex(c.child));
  }
}

TEST(CDerElement, NextElementMovesTheOffsetOnlyWhenAnElementIsThere) {
  const CDerElement run = Der("02 01 05 30 03 02 01 03 04 81 01 AA 00 00");
  uint32_t offset = 0;
  EXPECT_EQ(Contents(run.NextElement(offset)), Hex("020105"));
  EXPECT_EQ(offset, 3u);
  EXPECT_EQ(Contents(run.NextElement(offset)), Hex("3003020103"));
  EXPECT_EQ(offset, 8u);
  EXPECT_EQ(Contents(run.NextElement(offset)), Hex("048101AA"));
  EXPECT_EQ(offset, 12u);
  EXPECT_TRUE(run.NextElement(offset).IsEmpty());  // zero byte
  EXPECT_EQ(offset, 12u);

  struct Stop {
    const char* run;
    uint32_t offset;
  };
  const Stop stops[] = {
      {"", 0}, {"02 01 05", 3}, {"02 01 05", 2}, {"02 01 05", 99}, {"02 83 00 00 01 05", 0},
      {"02 80 05 00 00", 0}, {"02 01 05 04", 3},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(::testing::Message() << s.run << " @" << s.offset);
    uint32_t at = s.offset;
    EXPECT_TRUE(Der(s.run).NextElement(at).IsEmpty());
    EXPECT_EQ(at, s.offset);
  }

  // An element that runs past the end is none: the offset stays before it.
  const CDerElement cut = Der("02 01 05 04 05 61");
  offset = 3;
  EXPECT_TRUE(cut.NextElement(offset).IsEmpty());
  EXPECT_EQ(offset, 3u);
}

TEST(CDerElement, ExtractFollowsTemplates) {
  struct Case {
    const char* der;
    const char* pattern;
    const char* result;
  };
  const char* const pair = "30 06 02 01 05 02 01 03";
  const Case cases[] = {
      {pair, "!SEQ{!INT", "05"},
      {pair, "!SEQ{!INT!INT", "03"},
      {pair, "!SEQ{!BIT", ""},
      {pair, "!SEQ{!ANY!ANY", "03"},
      {pair, "!SEQ{!INT!INT!INT", ""},     // the run ends before the third
      {pair, "!SEQ{?BIT!INT", "05"},       // an absent optional is stepped over
      {pair, "!SEQ{?BIT?OCT!INT!INT", "03"},
      {pair, "!SEQ{?INT!INT", "03"},       // a present optional uses its element
      {pair, "!SEQ{?BIT", ""},             // an absent optional with nothing after it
      {pair, "!SEQ{!INT?BIT", ""},
      {pair, "!SEQ{0", "05"},
      {pair, "!SEQ{1", "03"},
      {pair, "!SEQ{2", ""},
      {pair, "{1", "03"},
      {pair, "", "020105020103"},          // only the appended "{"
      {pair, "xyz ,;", "020105020103"},
      {pair, "!SEQ", "020105020103"},
      {pair, "!SEQ{!INT{", ""},            // contents of the 05 contents
      {pair, "!SEQ !INT", ""},             // a space ends the group: !INT meets the SEQ
      {pair, "!SEQ{!INT !INT", "05"},      // ... the second group starts at the run again
      {pair, "!seq{!int", ""},             // codes are upper case
      {pair, "!SEQ{!XYZ", ""},
      {pair, "!SEQ{?XYZ!INT", "05"},
      {pair, "!SEQ{!IN", ""},              // a code cut short by the end
      {pair, "?SE", ""},
      {pair, "!SEQ{a", "05"},              // lower-case hex is an ignored character
      {"30 83 00 00 06 02 01 05 02 01 03", "!SEQ{!INT", ""},
      {"30 06 02 83 00 00 01 05 02 01 03", "!SEQ{!INT", ""},
      {"30 07 02 01 05 00 00 02 01", "!SEQ{!INT", "05"},
      {"30 07 02 01 05 00 00 02 01", "!SEQ{!INT!INT", ""},   // a zero byte ends the run
      {"30 07 02 01 05 00 00 02 01", "!SEQ{!INT?INT", ""},
      {"30 0A 02 01 05 02 01 03", "!SEQ{!INT!INT", ""},      // outer length past the end
      {"30 06 02 01 05 02 05 03", "!SEQ{!INT!INT", ""},      // inner length past the end
      {"30 06 02 01 05 02 05 03", "!SEQ{!INT", "05"},        // ... the whole one before it
      {"A0 03 02 01 02", "!CC0{!INT", "02"},
      {"A0 03 02 01 02", "?CC0{!INT", "02"},
      {"02 01 02", "?CC0{!INT", ""},
      {"", "!ANY", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.der << " with " << c.pattern);
    const CDerElement der = Der(c.der);
    EXPECT_EQ(Contents(der.Extract(c.pattern)), Hex(c.result));
    EXPECT_EQ(Contents(der.Extract(CSecureBuffer(c.pattern))), Hex(c.result));
  }
  EXPECT_EQ(Contents(Der(pair).Extract(static_cast<const char*>(nullptr))),
            Hex("020105020103"));
}

TEST(CDerElement, EveryTypeCodeNamesItsIdentifier) {
  struct Code {
    std::string code;
    uint8_t identifier;
  };
  std::vector<Code> codes = {
      {"BOO", 0x01}, {"INT", 0x02}, {"BIT", 0x03}, {"OCT", 0x04}, {"NUL", 0x05},
      {"OID", 0x06}, {"ENU", 0x0A}, {"UT8", 0x0C}, {"NUM", 0x12}, {"PRI", 0x13},
      {"T61", 0x14}, {"IA5", 0x16}, {"UTC", 0x17}, {"GTM", 0x18}, {"SEQ", 0x30},
      {"SET", 0x31},
  };
  const struct {
    char letter;
    uint8_t bits;
  } classes[] = {{'A', 0x40}, {'C', 0x80}, {'P', 0xC0}};
  for (const auto& tagClass : classes) {
    for (char form : {'C', 'P'}) {
      for (int number = 0; number <= 9; ++number) {
        const uint8_t identifier =
            static_cast<uint8_t>(tagClass.bits + (form == 'C' ? 0x20 : 0) + number);
        codes.push_back({std::string{tagClass.letter, form, static_cast<char>('0' + number)},
                         identifier});
      }
    }
  }
  ASSERT_EQ(codes.size(), 16u + 60u);
  for (const Code& code : codes) {
    SCOPED_TRACE(code.code);
    for (int identifier = 1; identifier <= 0xFF; ++identifier) {
      const CDerElement element(Buffer({static_cast<uint8_t>(identifier), 0x01, 0x5A}));
      const bool named = identifier == code.identifier;
      EXPECT_EQ(element.Extract(("!" + code.code).c_str()).IsEmpty(), !named) << identifier;
      if (named) {
        EXPECT_EQ(Contents(element.Extract(("!" + code.code).c_str())), Hex("5A"));
      }
    }
  }
  for (int identifier = 1; identifier <= 0xFF; ++identifier) {
    const CDerElement element(Buffer({static_cast<uint8_t>(identifier), 0x01, 0x5A}));
    EXPECT_EQ(Contents(element.Extract("!ANY")), Hex("5A")) << identifier;
    for (const char* unknown : {"!AA0", "!CX1", "!CCA", "!XC0", "!any", "!A", "!"}) {
      EXPECT_TRUE(element.Extract(unknown).IsEmpty()) << unknown << " " << identifier;
    }
  }
}

TEST(CDerElement, ResultsShareTheStorageOfTheEncoding) {
  const CSecureBuffer encoding = Buffer(Hex("30 06 02 01 05 02 01 03"));
  const CDerElement found = CDerElement(encoding).Extract("!SEQ{!INT!INT");
  EXPECT_EQ(found.GetData(), encoding.GetData() + 7);
}

// --- Certificates ---

CDerElement ExtractField(const CSecureBuffer& certificate, CertificateField field,
                         const char* rest) {
  return CDerElement(certificate).Extract((std::string(kCertificateTemplates[field]) + rest).c_str());
}

// The RSA public key inside a certificate, read as the export of a key does.
struct PublicKeyIntegers {
  Bytes_ modulus;
  Bytes_ exponent;
};

PublicKeyIntegers ReadPublicKey(const CSecureBuffer& certificate) {
  const CDerElement bits =
      ExtractField(certificate, kCertificateSubjectPublicKeyInfo, "{!SEQ!BIT");
  const CDerElement rsaKey(bits.GetBytes().Mid(1, 0xFFFFFFFFu));
  return {Contents(rsaKey.Extract("!SEQ{!INT")), Contents(rsaKey.Extract("!SEQ{!INT!INT"))};
}

TEST(CertificateTemplates, ReadThePublicKeyOfVersion1And3Certificates) {
  for (const ExpectedCertificateFields& expected : kExpectedCertificateFields) {
    SCOPED_TRACE(expected.name);
    const CSecureBuffer certificate = CertificateBuffer(expected.name);
    const PublicKeyIntegers key = ReadPublicKey(certificate);
    // The modulus has its top bit set, so its INTEGER carries a leading 00.
    ASSERT_FALSE(key.modulus.empty());
    EXPECT_EQ(key.modulus[0], 0x00);
    EXPECT_EQ(Bytes_(key.modulus.begin() + 1, key.modulus.end()), Hex(expected.modulusHex));
    EXPECT_EQ(key.exponent, Hex(expected.exponentHex));

    Bytes_ serial = Contents(ExtractField(certificate, kCertificateSerialNumber, ""));
    if (serial.size() > 1 && serial[0] == 0) {
      serial.erase(serial.begin());
    }
    EXPECT_EQ(serial, Hex(expected.serialHex));

    const Bytes_ version = Contents(ExtractField(certificate, kCertificateVersion, ""));
    EXPECT_EQ(version, expected.version == 1 ? Bytes_{} : Bytes_{2});
  }
}

TEST(CertificateTemplates, ReachEveryFieldOfAFullTbsCertificate) {
  const Bytes_ version = Tlv(0xA0, Tlv(0x02, {0x02}));
  const Bytes_ serial = Tlv(0x02, {0x01, 0x23});
  const Bytes_ algorithm = Tlv(0x30, Join({Tlv(0x06, Hex("2A864886F70D01010B")), Tlv(0x05, {})}));
  const Bytes_ issuer = Tlv(0x30, Tlv(0x31, Tlv(0x30, Join({Tlv(0x06, Hex("550403")),
                                                             Tlv(0x0C, Text("Issuer"))}))));
  const Bytes_ validity = Tlv(0x30, Join({Tlv(0x17, Text("250101000000Z")),
                                          Tlv(0x18, Text("20451231235959Z"))}));
  const Bytes_ subject = Tlv(0x30, Tlv(0x31, Tlv(0x30, Join({Tlv(0x06, Hex("550403")),
                                                              Tlv(0x13, Text("Subject"))}))));
  const Bytes_ rsaKey = Tlv(0x30, Join({Tlv(0x02, Hex("00C1C2C3")), Tlv(0x02, Hex("010001"))}));
  Bytes_ bitString{0x00};
  bitString.insert(bitString.end(), rsaKey.begin(), rsaKey.end());
  const Bytes_ spki = Tlv(0x30, Join({Tlv(0x30, Join({Tlv(0x06, Hex("2A864886F70D010101")),
                                                      Tlv(0x05, {})})),
                                      Tlv(0x03, bitString)}));
  const Bytes_ issuerId = Tlv(0x81, Hex("00AB"));
  const Bytes_ subjectId = Tlv(0x82, Hex("00CD"));
  const Bytes_ extensions = Tlv(0x30, Tlv(0x30, Join({Tlv(0x06, Hex("551D13")),
                                                       Tlv(0x04, Hex("3000"))})));
  const Bytes_ extensionsField = Tlv(0xA3, extensions);
  const Bytes_ signature = Tlv(0x03, Hex("00DEADBEEF"));

  auto certificate = [&](const std::vector<Bytes_>& fields) {
    Bytes_ tbs;
    for (const Bytes_& field : fields) {
      tbs.insert(tbs.end(), field.begin(), field.end());
    }
    return Buffer(Tlv(0x30, Join({Tlv(0x30, tbs), algorithm, signature})));
  };
  auto inner = [](const Bytes_& element) { return Bytes(CDerElement(Buffer(element)).GetContents().GetBytes()); };

  const CSecureBuffer full = certificate({version, serial, algorithm, issuer, validity, subject,
                                          spki, issuerId, subjectId, extensionsField});
  const Bytes_ expected[kCertificateFieldCount] = {
      {0x02},           inner(serial), inner(algorithm), inner(issuer),   inner(validity),
      inner(subject),   inner(spki),   inner(issuerId),  inner(subjectId), inner(extensions),
  };
  for (uint32_t field = 0; field < kCertificateFieldCount; ++field) {
    SCOPED_TRACE(kCertificateTemplates[field]);
    EXPECT_EQ(Contents(ExtractField(full, static_cast<CertificateField>(field), "")),
              expected[field]);
  }
  EXPECT_EQ(ReadPublicKey(full).modulus, Hex("00C1C2C3"));

  // Without the unique identifiers the extensions are still found, and the absent
  // identifiers read as empty.
  const CSecureBuffer noIds =
      certificate({version, serial, algorithm, issuer, validity, subject, spki, extensionsField});
  EXPECT_EQ(Contents(ExtractField(noIds, kCertificateExtensions, "")), inner(extensions));
  EXPECT_TRUE(ExtractField(noIds, kCertificateIssuerUniqueId, "").IsEmpty());
  EXPECT_TRUE(ExtractField(noIds, kCertificateSubjectUniqueId, "").IsEmpty());

  // Version 1: the optional [0] is absent and the serial number takes its place.
  const CSecureBuffer v1 = certificate({serial, algorithm, issuer, validity, subject, spki});
  EXPECT_TRUE(ExtractField(v1, kCertificateVersion, "").IsEmpty());
  for (uint32_t field = kCertificateSerialNumber; field <= kCertificateSubjectPublicKeyInfo;
       ++field) {
    SCOPED_TRACE(kCertificateTemplates[field]);
    EXPECT_EQ(Contents(ExtractField(v1, static_cast<CertificateField>(field), "")),
              expected[field]);
  }
}

// Every prefix and many corruptions of a real certificate, through every template: the
// reader must never step outside its input (the sanitizer builds see any such read), and
// what it returns must lie inside that input.
TEST(CertificateTemplates, MalformedCertificatesNeverLeadOutsideTheInput) {
  const CertificateFixture& fixture = FindCertificate("v3_rsa2048");
  const Bytes_ original(fixture.der, fixture.der + fixture.size);
  auto checkAllTemplates = [](const Bytes_& der) {
    const CSecureBuffer input = Buffer(der);
    for (const char* pattern : kCertificateTemplates) {
      for (const char* rest : {"{", "{!SEQ!BIT", "{!SEQ{!INT!INT"}) {
        const CDerElement found = CDerElement(input).Extract((std::string(pattern) + rest).c_str());
        if (!found.IsEmpty()) {
          ASSERT_GE(found.GetData(), input.GetData());
          ASSERT_LE(found.GetData() + found.GetLength(), input.GetData() + input.GetLength());
        }
      }
    }
  };
  for (size_t length = 0; length <= original.size(); ++length) {
    SCOPED_TRACE(length);
    checkAllTemplates(Bytes_(original.begin(), original.begin() + length));
  }
  for (size_t at = 0; at < original.size(); ++at) {
    for (uint8_t value : {0x00, 0x7F, 0x80, 0x81, 0x82, 0x83, 0xFF}) {
      SCOPED_TRACE(::testing::Message() << at << " = " << int(value));
      Bytes_ corrupted = original;
      corrupted[at] = value;
      checkAllTemplates(corrupted);
    }
  }
  // A cut certificate gives nothing: its outer element runs past the end.
  EXPECT_TRUE(ExtractField(Buffer(Bytes_(original.begin(), original.begin() + 40)),
                            kCertificateSerialNumber, "")
                   .IsEmpty());
}

}  // namespace
