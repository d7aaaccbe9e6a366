/*
 * Checks the curve table through its three lookups: by algorithm name, by encoded parameters and
 * by bare OID contents. The name leads to an entry, whose own identifier bytes then feed the other
 * two lookups; both must return the same pointer, so entries are compared by address. Near misses
 * must give null, and the listing must follow the order of the expected rows.
 */
#include "encoding/ec_curve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "encoding/oid.h"

namespace {

struct CurveCase {
  const char* algorithmName;
  const char* dottedOid;
  uint32_t bits;
  // The bits rounded up to whole bytes: 521 bits need 66, as 65 bytes hold only 520.
  uint32_t coordinateBytes;
  const char* magic;
};

// The magic is the four characters CNG's blob header starts with, in memory order.
const CurveCase kCases[] = {
    {"ECDSA_P256", "1.2.840.10045.3.1.7", 256, 32, "ECS1"},
    {"ECDSA_P384", "1.3.132.0.34", 384, 48, "ECS3"},
    {"ECDSA_P521", "1.3.132.0.35", 521, 66, "ECS5"},
};

// Widens char by char, which suits ASCII names. The result is a temporary, so its c_str() lasts
// only until the end of the calling expression.
WString Wide(const char* text) { return WString(text, text + std::strlen(text)); }

TEST(EcCurve, EachNameLeadsToOneCurveWithItsIdentifierSizeAndMagic) {
  for (const CurveCase& c : kCases) {
    SCOPED_TRACE(c.algorithmName);
    const EcCurve* curve = FindEcCurveByAlgorithmName(Wide(c.algorithmName).c_str());
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->bits, c.bits);
    EXPECT_EQ(curve->coordinateBytes, c.coordinateBytes);
    char magic[4];
    // The array has no terminating zero, so the string below is built with an explicit size.
    std::memcpy(magic, &curve->publicBlobMagic, sizeof magic);
    EXPECT_EQ(std::string(magic, sizeof magic), c.magic);

    CSecureBuffer contents;
    ASSERT_TRUE(EncodeOid(c.dottedOid, contents));
    // EncodeOid writes contents only, while the table stores the full element: two bytes more, for
    // the 06 identifier and a single length octet.
    ASSERT_EQ(curve->namedCurveLength, contents.GetLength() + 2);
    EXPECT_EQ(curve->namedCurve[0], 0x06);
    EXPECT_EQ(curve->namedCurve[1], contents.GetLength());
    EXPECT_EQ(std::memcmp(curve->namedCurve + 2, contents.GetData(), contents.GetLength()), 0);

    EXPECT_EQ(FindEcCurveByParameters(curve->namedCurve, curve->namedCurveLength), curve);
    EXPECT_EQ(FindEcCurveByOid(contents.GetData(), contents.GetLength()), curve);
  }
}

TEST(EcCurve, OtherNamesAndIdentifiersFindNoCurve) {
  for (const char* name : {"ECDSA", "ECDSA_P192", "ecdsa_p256", "ECDSA_P256 ", "ECDH_P256", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FindEcCurveByAlgorithmName(Wide(name).c_str()), nullptr);
  }
  EXPECT_EQ(FindEcCurveByAlgorithmName(nullptr), nullptr);

  const EcCurve* p256 = FindEcCurveByAlgorithmName(Wide("ECDSA_P256").c_str());
  ASSERT_NE(p256, nullptr);
  // A prefix, one byte more, and secp256k1 (1.3.132.0.10), which no CNG name has.
  EXPECT_EQ(FindEcCurveByParameters(p256->namedCurve, p256->namedCurveLength - 1), nullptr);
  // The zeroed array supplies the extra byte, so the input is a correct identifier followed by 00.
  // A lookup that compared only the table's length would wrongly match it.
  uint8_t longer[16] = {};
  std::memcpy(longer, p256->namedCurve, p256->namedCurveLength);
  EXPECT_EQ(FindEcCurveByParameters(longer, p256->namedCurveLength + 1), nullptr);
  const uint8_t secp256k1[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x0A};
  EXPECT_EQ(FindEcCurveByParameters(secp256k1, sizeof secp256k1), nullptr);
  // Skips the identifier and length octets, as this lookup takes contents only.
  EXPECT_EQ(FindEcCurveByOid(secp256k1 + 2, sizeof secp256k1 - 2), nullptr);
  // Explicit parameters (a SEQUENCE) and the implicit-curve NULL are not named curves.
  const uint8_t null[] = {0x05, 0x00};
  EXPECT_EQ(FindEcCurveByParameters(null, sizeof null), nullptr);
  EXPECT_EQ(FindEcCurveByParameters(nullptr, 0), nullptr);
}

TEST(EcCurve, ListsTheThreeCurvesSmallestFirst) {
  size_t count = 0;
  const EcCurve* curves = EcCurves(count);
  ASSERT_EQ(count, 3u);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(FindEcCurveByAlgorithmName(Wide(kCases[i].algorithmName).c_str()), &curves[i]);
  }
}

}  // namespace
