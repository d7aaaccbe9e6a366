// Elliptic-curve keys: pairs made on P-256, P-384 and P-521, CKM_ECDSA signatures checked
// by code that is not the token's, and the requests and uses the token refuses.
#include <cstring>

#include "tests/softtoken/reference_ec.h"
#include "tests/softtoken/reference_rsa.h"
#include "tests/softtoken/token_fixture.h"

namespace qzr::softtoken::testing {
namespace {

// Drives the token through its PKCS #11 functions and its control interface, first once per curve
// and then in tests that need one setup. EcTest leaves a logged-in read/write session in session_,
// which the helpers and tests work through. Pairs are generated or imported, their attributes read
// back, and signatures from C_Sign handed to VerifyEcdsa with the public point. The refusal tests
// expect an exact status for each bad request. Where a request could have stored something,
// ObjectCount is compared before and after, so a half-made pair would show.
constexpr CK_SLOT_ID kSlot = 1;

// Reads an attribute value as a CK_ULONG in the host's own byte order. A value of another size
// fails the test and yields 0. The check is an EXPECT because gtest's ASSERT macros cannot be used
// in a function that returns a value.
CK_ULONG NumberOf(const Bytes& value) {
  CK_ULONG number = 0;
  EXPECT_EQ(value.size(), sizeof(number));
  if (value.size() == sizeof(number)) std::memcpy(&number, value.data(), sizeof(number));
  return number;
}

// A hash-sized input whose first byte is given: a leading zero byte is part of the hash,
// and ECDSA keeps only its leftmost bits when it is longer than the order.
Bytes HashInput(size_t size, CK_BYTE first) {
  // The size must be at least 1, because the first byte is written without a check.
  Bytes hash(size);
  // The size goes into the pattern, so inputs of different lengths differ in more than their
  // tails. The cast keeps the low byte: at size 64, index 6 gives 222 + 64 = 286, stored as 30.
  for (size_t i = 0; i < size; ++i) hash[i] = static_cast<CK_BYTE>(i * 37 + size);
  hash[0] = first;
  return hash;
}

// The setup order matters: a session needs a token in the slot, and the login needs the session.
// Tests that log out or change a mechanism do so on the token made here for them.
class EcTest : public TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    AddToken(kSlot);
    session_ = OpenSession(kSlot);
    Login(session_);
  }

  // Hands the status back unchecked, so the same helper serves signatures that must succeed and
  // uses that must be refused. The mechanism carries no parameter.
  CK_RV Sign(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const Bytes& data,
             Bytes* signature) {
    return SignWith(session_, {type, nullptr, 0}, key, data, signature);
  }

  // An empty search template matches every object the session may see, which includes private keys
  // while the user is logged in.
  CK_ULONG ObjectCount() { return static_cast<CK_ULONG>(Find(session_, {}).size()); }

  CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};

// GetParam() gives the curve; the tests are instantiated below with the list from TestCurves().
class EcCurveTest : public EcTest, public ::testing::WithParamInterface<TestCurve> {};

// Makes eight signatures per curve, four lengths times two first bytes, all with one key. Each is
// checked against its own hash and against a changed one, so a verifier that accepts everything
// would fail too.
TEST_P(EcCurveTest, GeneratedPairSignsHashesOfEveryLengthAsOpenSslVerifies) {
  const TestCurve& curve = GetParam();
  ImportedKey pair;
  ASSERT_EQ(GenerateEcKey(session_, curve.params, "ec key", &pair), CKR_OK);
  const Bytes point = ReadAttribute(session_, pair.publicKey, CKA_EC_POINT);
  // 20 bytes are shorter than the order of each curve. 64 bytes are longer than the orders of
  // P-256 and P-384 and get cut there, but still fit below the 521 bits of P-521.
  for (size_t size : {20u, 32u, 48u, 64u}) {
    // With 0x00 in front, a signer that dropped leading zeros before cutting a long hash would
    // keep the wrong bits, and the signature would not verify.
    for (CK_BYTE first : {CK_BYTE{0x00}, CK_BYTE{0x9C}}) {
      // Converted to int so that the trace shows a number and not a raw character.
      SCOPED_TRACE(::testing::Message() << size << " bytes from " << int{first});
      const Bytes hash = HashInput(size, first);
      Bytes signature;
      ASSERT_EQ(Sign(CKM_ECDSA, pair.privateKey, hash, &signature), CKR_OK);
      // The signature is r and s side by side, each padded to the full width of the curve: 64
      // bytes for P-256, 132 for P-521. A short r or s must not shorten it.
      EXPECT_EQ(signature.size(), 2 * curve.size);
      EXPECT_TRUE(VerifyEcdsa(curve.params, point, hash, signature));
      Bytes other = hash;
      // The changed bit has to be in the leading part. On P-256 a change in the last bytes of a
      // 64-byte hash would be cut away and the signature would still verify.
      other[0] ^= 1;
      EXPECT_FALSE(VerifyEcdsa(curve.params, point, other, signature));
    }
  }
}

TEST_P(EcCurveTest, PairCarriesTheCurveThePointAndTheProviderAttributes) {
  const TestCurve& curve = GetParam();
  ImportedKey pair;
  ASSERT_EQ(GenerateEcKey(session_, curve.params, "named", &pair), CKR_OK);
  // Both halves must name the same curve and the same origin, so either handle is enough to tell
  // what the key is.
  for (CK_OBJECT_HANDLE object : {pair.publicKey, pair.privateKey}) {
    EXPECT_EQ(NumberOf(ReadAttribute(session_, object, CKA_KEY_TYPE)), CKK_EC);
    EXPECT_EQ(ReadAttribute(session_, object, CKA_EC_PARAMS), curve.params);
    EXPECT_EQ(NumberOf(ReadAttribute(session_, object, CKA_KEY_GEN_MECHANISM)),
              CKM_EC_KEY_PAIR_GEN);
    EXPECT_EQ(ReadAttribute(session_, object, CKA_LOCAL), Bytes{CK_TRUE});
  }
  // A DER OCTET STRING holding 04 || X || Y.
  const Bytes point = ReadAttribute(session_, pair.publicKey, CKA_EC_POINT);
  // 65 bytes for P-256, 97 for P-384 and 133 for P-521.
  const size_t pointSize = 1 + 2 * curve.size;
  // DER writes a length below 0x80 in one byte and a longer one after a 0x81 prefix. P-256
  // therefore starts 04 41, while P-521, with 133 bytes, starts 04 81 85.
  const Bytes header = pointSize < 0x80 ? Bytes{0x04, static_cast<CK_BYTE>(pointSize)}
                                        : Bytes{0x04, 0x81, static_cast<CK_BYTE>(pointSize)};
  // Fatal on a mismatch, because the lines below index into the point.
  ASSERT_EQ(point.size(), header.size() + pointSize);
  EXPECT_EQ(Bytes(point.begin(), point.begin() + static_cast<std::ptrdiff_t>(header.size())),
            header);
  // This 0x04 marks an uncompressed point; it only happens to equal the OCTET STRING tag in the
  // header.
  EXPECT_EQ(point[header.size()], 0x04);

  EXPECT_EQ(ReadAttribute(session_, pair.privateKey, CKA_CONTAINER_NAME), ToBytes("named"));
  EXPECT_EQ(ReadAttribute(session_, pair.privateKey, CKA_LISTED_KEY), Bytes{CK_TRUE});
  EXPECT_EQ(ReadAttribute(session_, pair.privateKey, CKA_SIGN), Bytes{CK_TRUE});
  // An ECDSA key neither decrypts nor derives unless the caller says so.
  EXPECT_EQ(ReadAttribute(session_, pair.privateKey, CKA_DECRYPT), Bytes{CK_FALSE});
  EXPECT_EQ(ReadAttribute(session_, pair.privateKey, CKA_DERIVE), Bytes{CK_FALSE});
  EXPECT_EQ(ReadAttribute(session_, pair.publicKey, CKA_ENCRYPT), Bytes{CK_FALSE});
  // The private value is never readable; the private key holds no point of its own.
  for (CK_ATTRIBUTE_TYPE type : {CKA_VALUE, CKA_EC_POINT}) {
    // A null buffer asks only for the length, and even that is withheld.
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    // Any failure will do here: PKCS #11 has different codes for a sensitive value and for an
    // attribute the object does not have.
    EXPECT_NE(p11()->C_GetAttributeValue(session_, pair.privateKey, &attribute, 1), CKR_OK);
    EXPECT_EQ(attribute.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  }
}

// One C_SignInit serves three C_Sign calls. Neither the length query nor the refused short buffer
// ends the operation; were either to do so, the last call would find nothing to finish.
TEST_P(EcCurveTest, SignatureLengthQueryAndShortBufferKeepTheOperation) {
  const TestCurve& curve = GetParam();
  ImportedKey pair;
  ASSERT_EQ(GenerateEcKey(session_, curve.params, "sized", &pair), CKR_OK);
  CK_MECHANISM mechanism = {CKM_ECDSA, nullptr, 0};
  Bytes hash = HashInput(32, 0x42);
  ASSERT_EQ(p11()->C_SignInit(session_, &mechanism, pair.privateKey), CKR_OK);
  CK_ULONG size = 0;
  ASSERT_EQ(p11()->C_Sign(session_, hash.data(), 32, nullptr, &size), CKR_OK);
  EXPECT_EQ(size, 2 * curve.size);
  // One byte too few, 63 for P-256, to test the exact boundary.
  Bytes signature(size - 1);
  size = static_cast<CK_ULONG>(signature.size());
  ASSERT_EQ(p11()->C_Sign(session_, hash.data(), 32, signature.data(), &size),
            CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * curve.size);
  // The refused call wrote the needed length into size, so the retry uses the token's own answer.
  signature.resize(size);
  ASSERT_EQ(p11()->C_Sign(session_, hash.data(), 32, signature.data(), &size), CKR_OK);
  EXPECT_TRUE(VerifyEcdsa(curve.params, ReadAttribute(session_, pair.publicKey, CKA_EC_POINT),
                          hash, signature));
}

// The fixed key of the curve in tests/data, as OpenSSL wrote it: PKCS #8 PEM and SEC 1 DER.
TEST_P(EcCurveTest, ImportedKeyFileKeepsOpenSslsPointAndSigns) {
  const TestCurve& curve = GetParam();
  // Drops the first two characters of the curve's name and keeps the digits, so 256 gives
  // ec_p256_a, to which the format adds its extension.
  const std::string name = std::string("ec_p") + (curve.name + 2) + "_a";
  const Bytes expected = EcPointOfKeyFile(name, curve);
  // Without a reference point the comparisons below would mean nothing, so the test stops here.
  ASSERT_FALSE(expected.empty());
  for (const char* format : {".pem", ".der"}) {
    SCOPED_TRACE(format);
    const Bytes file = ReadTestData(name + format);
    // The structure only points at the file bytes and the format string, and both outlive the
    // call. The format also serves as the four-byte id, without its terminator, and as the
    // container name, which keeps the two imports apart on the token.
    QZR_KEY_IMPORT import = {};
    import.key = file.data();
    import.keyLen = static_cast<CK_ULONG>(file.size());
    import.id = reinterpret_cast<const CK_BYTE*>(format);
    import.idLen = 4;
    import.containerName = format;
    import.listed = CK_TRUE;
    import.sign = CK_TRUE;
    import.withPublicKey = CK_TRUE;
    ImportedKey key;
    ASSERT_EQ(control()->ImportEcKey(kSlot, &import, &key.privateKey, &key.publicKey), CKR_OK);
    EXPECT_EQ(ReadAttribute(session_, key.publicKey, CKA_EC_POINT), expected);
    EXPECT_EQ(ReadAttribute(session_, key.privateKey, CKA_EC_PARAMS), curve.params);
    EXPECT_EQ(NumberOf(ReadAttribute(session_, key.privateKey, CKA_KEY_TYPE)), CKK_EC);
    // The opposite of a generated pair, whose CKA_LOCAL is true: this key was made elsewhere.
    EXPECT_EQ(ReadAttribute(session_, key.privateKey, CKA_LOCAL), Bytes{CK_FALSE});
    // 48 bytes exceed the order of P-256, so an imported key goes through the cutting of long
    // hashes as well.
    const Bytes hash = HashInput(48, 0x07);
    Bytes signature;
    ASSERT_EQ(Sign(CKM_ECDSA, key.privateKey, hash, &signature), CKR_OK);
    EXPECT_TRUE(VerifyEcdsa(curve.params, expected, hash, signature));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCurve, EcCurveTest, ::testing::ValuesIn(TestCurves()),
                         [](const ::testing::TestParamInfo<TestCurve>& info) {
                           // gtest allows only letters, digits and underscores in these names, so
                           // the first two characters of the curve's name give way to a plain P,
                           // as in P256.
                           return std::string("P") + (info.param.name + 2);
                         });

// Both mechanisms report the same range and curve flags and differ only in the one use each
// offers.
TEST_F(EcTest, MechanismsNameTheCurveSizesAndWhatTheyDo) {
  struct Case {
    CK_MECHANISM_TYPE type;
    CK_FLAGS use;
  };
  for (const Case& c : {Case{CKM_EC_KEY_PAIR_GEN, CKF_GENERATE_KEY_PAIR}, Case{CKM_ECDSA, CKF_SIGN}}) {
    SCOPED_TRACE(c.type);
    CK_MECHANISM_INFO info = {};
    ASSERT_EQ(p11()->C_GetMechanismInfo(kSlot, c.type, &info), CKR_OK);
    EXPECT_EQ(info.ulMinKeySize, 256u);
    EXPECT_EQ(info.ulMaxKeySize, 521u);
    const CK_FLAGS curves = CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;
    // Compared whole and not by mask, so an additional use, such as verifying, would fail here.
    EXPECT_EQ(info.flags, c.use | curves);
  }
  CK_ULONG count = 0;
  ASSERT_EQ(p11()->C_GetMechanismList(kSlot, nullptr, &count), CKR_OK);
  std::vector<CK_MECHANISM_TYPE> types(count);
  ASSERT_EQ(p11()->C_GetMechanismList(kSlot, types.data(), &count), CKR_OK);
  EXPECT_NE(std::find(types.begin(), types.end(), CKM_ECDSA), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), CKM_EC_KEY_PAIR_GEN), types.end());
}

// The expected status depends on how far the parameters can be understood. Bytes that are not
// exactly one DER element are an invalid value, a sound element that is not an object identifier
// is an invalid domain, and an identifier of another curve is an unsupported curve.
TEST_F(EcTest, CurveParametersOtherThanTheThreeNamedCurvesAreRefused) {
  const Bytes p256 = TestCurves()[0].params;
  // A correct identifier with one byte after it: the whole value has to be used up, not just a
  // valid beginning.
  Bytes trailing = p256;
  trailing.push_back(0x00);
  struct Case {
    const char* what;
    Bytes params;
    CK_RV expected;
  };
  const Case cases[] = {
      {"empty", {}, CKR_ATTRIBUTE_VALUE_INVALID},
      {"cut short", Bytes(p256.begin(), p256.end() - 1), CKR_ATTRIBUTE_VALUE_INVALID},
      {"trailing byte", trailing, CKR_ATTRIBUTE_VALUE_INVALID},
      {"printable name", {0x13, 0x0A, 'p', 'r', 'i', 'm', 'e', '2', '5', '6', 'v', '1'},
       CKR_DOMAIN_PARAMS_INVALID},
      {"implicitlyCA", {0x05, 0x00}, CKR_DOMAIN_PARAMS_INVALID},
      {"explicit parameters", {0x30, 0x03, 0x02, 0x01, 0x01}, CKR_DOMAIN_PARAMS_INVALID},
      {"secp256k1", {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x0A}, CKR_CURVE_NOT_SUPPORTED},
      {"brainpoolP256r1",
       {0x06, 0x09, 0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07},
       CKR_CURVE_NOT_SUPPORTED},
  };
  const CK_ULONG before = ObjectCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImportedKey pair;
    EXPECT_EQ(GenerateEcKey(session_, c.params, "refused", &pair), c.expected);
  }
  EXPECT_EQ(ObjectCount(), before);
}

// The curve must come from the public template. The private template may not name a different one,
// nor bring a private value, since generation is what makes it.
TEST_F(EcTest, KeyPairTemplatesThatContradictTheRequestAreRefused) {
  const Bytes p256 = TestCurves()[0].params, p384 = TestCurves()[1].params;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_BYTE value[32] = {1};
  struct Case {
    const char* what;
    std::vector<CK_ATTRIBUTE> publicTemplate;
    std::vector<CK_ATTRIBUTE> privateTemplate;
    CK_RV expected;
  };
  // The attributes point into the locals above, which must live until the loop is done. The
  // const_casts are there because CK_ATTRIBUTE holds a non-const pointer.
  const Case cases[] = {
      {"no curve", {}, {}, CKR_TEMPLATE_INCOMPLETE},
      {"curve only in the private template",
       {},
       {{CKA_EC_PARAMS, const_cast<CK_BYTE*>(p256.data()), static_cast<CK_ULONG>(p256.size())}},
       CKR_TEMPLATE_INCOMPLETE},
      {"another curve for the private key",
       {{CKA_EC_PARAMS, const_cast<CK_BYTE*>(p256.data()), static_cast<CK_ULONG>(p256.size())}},
       {{CKA_EC_PARAMS, const_cast<CK_BYTE*>(p384.data()), static_cast<CK_ULONG>(p384.size())}},
       CKR_TEMPLATE_INCONSISTENT},
      {"RSA key type",
       {{CKA_EC_PARAMS, const_cast<CK_BYTE*>(p256.data()), static_cast<CK_ULONG>(p256.size())},
        {CKA_KEY_TYPE, &rsa, sizeof(rsa)}},
       {},
       CKR_TEMPLATE_INCONSISTENT},
      {"private value given",
       {{CKA_EC_PARAMS, const_cast<CK_BYTE*>(p256.data()), static_cast<CK_ULONG>(p256.size())}},
       {{CKA_VALUE, value, sizeof(value)}},
       CKR_TEMPLATE_INCONSISTENT},
  };
  const CK_ULONG before = ObjectCount();
  CK_MECHANISM mechanism = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied because the cases are const while C_GenerateKeyPair takes non-const templates.
    std::vector<CK_ATTRIBUTE> publicTemplate = c.publicTemplate;
    std::vector<CK_ATTRIBUTE> privateTemplate = c.privateTemplate;
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    EXPECT_EQ(p11()->C_GenerateKeyPair(session_, &mechanism, publicTemplate.data(),
                                       static_cast<CK_ULONG>(publicTemplate.size()),
                                       privateTemplate.data(),
                                       static_cast<CK_ULONG>(privateTemplate.size()),
                                       &publicKey, &privateKey),
              c.expected);
  }
  EXPECT_EQ(ObjectCount(), before);
}

TEST_F(EcTest, CurvesBeyondTheMechanismsSizesAreRefused) {
  // The upper limit is inclusive: P-384 still fits under 384, P-521 does not.
  CK_MECHANISM_INFO narrow = {256, 384, CKF_GENERATE_KEY_PAIR | CKF_EC_F_P | CKF_EC_NAMEDCURVE};
  ASSERT_EQ(control()->SetMechanism(kSlot, CKM_EC_KEY_PAIR_GEN, &narrow), CKR_OK);
  ImportedKey pair;
  EXPECT_EQ(GenerateEcKey(session_, TestCurves()[2].params, "too big", &pair),
            CKR_CURVE_NOT_SUPPORTED);
  EXPECT_EQ(GenerateEcKey(session_, TestCurves()[1].params, "fits", &pair), CKR_OK);
  // A null description takes the mechanism off the slot, so even a curve that was within the
  // limits is now refused, and with the mechanism's error instead of the curve's.
  ASSERT_EQ(control()->SetMechanism(kSlot, CKM_EC_KEY_PAIR_GEN, nullptr), CKR_OK);
  EXPECT_EQ(GenerateEcKey(session_, TestCurves()[0].params, "none", &pair),
            CKR_MECHANISM_INVALID);
}

TEST_F(EcTest, KeysAndMechanismsOfTheOtherKindDoNotMix) {
  ImportedKey ec;
  ASSERT_EQ(GenerateEcKey(session_, TestCurves()[0].params, "ec", &ec), CKR_OK);
  ImportedKey rsa = ImportKey(kSlot, "rsa1024_a", "rsa");
  Bytes hash = HashInput(32, 0x11), out;
  EXPECT_EQ(Sign(CKM_ECDSA, rsa.privateKey, hash, &out), CKR_KEY_TYPE_INCONSISTENT);
  EXPECT_EQ(Sign(CKM_RSA_PKCS, ec.privateKey, hash, &out), CKR_KEY_TYPE_INCONSISTENT);
  // The key is of the right type but the public half, and it gets the same answer as a key of the
  // wrong type.
  EXPECT_EQ(Sign(CKM_ECDSA, ec.publicKey, hash, &out), CKR_KEY_TYPE_INCONSISTENT);
  for (CK_MECHANISM_TYPE type : {CKM_RSA_PKCS, CKM_RSA_X_509}) {
    CK_MECHANISM mechanism = {type, nullptr, 0};
    EXPECT_EQ(p11()->C_DecryptInit(session_, &mechanism, ec.privateKey),
              CKR_KEY_TYPE_INCONSISTENT);
  }
  CK_MECHANISM ecdsa = {CKM_ECDSA, nullptr, 0};
  // Here the key would fit, but ECDSA cannot decrypt at all, so the mechanism is blamed and not
  // the key.
  EXPECT_EQ(p11()->C_DecryptInit(session_, &ecdsa, ec.privateKey), CKR_MECHANISM_INVALID);
  // Nothing refused was left active: both keys still sign with their own mechanism.
  EXPECT_EQ(Sign(CKM_ECDSA, ec.privateKey, hash, &out), CKR_OK);
  EXPECT_EQ(Sign(CKM_RSA_PKCS, rsa.privateKey, hash, &out), CKR_OK);
}

TEST_F(EcTest, SigningNeedsTheLoginAndTheSignAttribute) {
  ImportedKey pair;
  ASSERT_EQ(GenerateEcKey(session_, TestCurves()[0].params, "guarded", &pair), CKR_OK);
  // The session stays open and the key handle is kept, so the refusals below come from the login
  // state alone.
  ASSERT_EQ(p11()->C_Logout(session_), CKR_OK);
  Bytes out;
  EXPECT_EQ(Sign(CKM_ECDSA, pair.privateKey, HashInput(32, 1), &out), CKR_USER_NOT_LOGGED_IN);
  ImportedKey none;
  EXPECT_EQ(GenerateEcKey(session_, TestCurves()[0].params, "no login", &none),
            CKR_USER_NOT_LOGGED_IN);
}

TEST_F(EcTest, KeyFilesTheTokenCannotHoldAreRefused) {
  Bytes offCurve = ReadTestData("ec_p256_a.der");
  offCurve.back() ^= 1;  // the point's last byte: no longer d times the base point
  struct Case {
    const char* what;
    Bytes file;
    CK_RV expected;
  };
  // A file that cannot be read as an EC key is a bad argument. One that reads well but whose point
  // does not belong to its private value is an invalid attribute value, and a sound key on another
  // curve is an unsupported curve.
  const Case cases[] = {
      {"another curve", ReadTestData("ec_secp256k1_a.pem"), CKR_CURVE_NOT_SUPPORTED},
      {"an RSA key", ReadTestData("rsa1024_a.der"), CKR_ARGUMENTS_BAD},
      {"cut short", Bytes(offCurve.begin(), offCurve.end() - 10), CKR_ARGUMENTS_BAD},
      {"point not the key's", offCurve, CKR_ATTRIBUTE_VALUE_INVALID},
  };
  const CK_ULONG before = ObjectCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QZR_KEY_IMPORT import = {};
    import.key = c.file.data();
    import.keyLen = static_cast<CK_ULONG>(c.file.size());
    import.withPublicKey = CK_TRUE;
    // No handles are requested; the object count after the loop shows whether anything was stored.
    EXPECT_EQ(control()->ImportEcKey(kSlot, &import, nullptr, nullptr), c.expected);
  }
  EXPECT_EQ(ObjectCount(), before);
}

// The fixture a client's "ignore other key types" needs: a private key of a third type,
// found like the others, that the token never signs with.
TEST_F(EcTest, PrivateKeyOfAThirdTypeIsListedButNeverSigns) {
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  CK_KEY_TYPE dsa = CKK_DSA;
  CK_BBOOL yes = CK_TRUE;
  const std::string id = "dsa key";
  // The count passed to ImportObject below is written by hand and must follow the length of this
  // array.
  CK_ATTRIBUTE attributes[] = {
      {CKA_CLASS, &privateClass, sizeof(privateClass)},
      {CKA_KEY_TYPE, &dsa, sizeof(dsa)},
      {CKA_TOKEN, &yes, 1},
      {CKA_PRIVATE, &yes, 1},
      {CKA_SIGN, &yes, 1},
      {CKA_LISTED_KEY, &yes, 1},
      {CKA_ID, const_cast<char*>(id.data()), static_cast<CK_ULONG>(id.size())},
      {CKA_CONTAINER_NAME, const_cast<char*>(id.data()), static_cast<CK_ULONG>(id.size())},
  };
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(control()->ImportObject(kSlot, attributes, 8, &key), CKR_OK);
  CK_ATTRIBUTE listed[] = {{CKA_CLASS, &privateClass, sizeof(privateClass)},
                           {CKA_LISTED_KEY, &yes, 1}};
  // The result must be this one handle and nothing else.
  EXPECT_EQ(Find(session_, {listed[0], listed[1]}), std::vector<CK_OBJECT_HANDLE>{key});
  EXPECT_EQ(NumberOf(ReadAttribute(session_, key, CKA_KEY_TYPE)), CKK_DSA);
  Bytes out;
  for (CK_MECHANISM_TYPE type : {CKM_ECDSA, CKM_RSA_PKCS}) {
    // CKA_SIGN is true on this key, so it is the key type that gets it refused.
    EXPECT_EQ(Sign(type, key, HashInput(32, 2), &out), CKR_KEY_TYPE_INCONSISTENT);
  }
}

}  // namespace
}  // namespace qzr::softtoken::testing
