/*
 * Drives key creation in its two stages: creating a handle, on which length, usage and window can
 * be set, and finalizing it, which has the token generate the pair. The tests read the two
 * attribute templates of the generation call from the token's log, compare them with templates
 * written out here, and then use the handle to export or sign. The ECDSA tests take the same path
 * with curve names, partly under two token profiles. Held calls and extra threads show what
 * happens when handles compete for a name or one is finalized twice. A failed finalization leaves
 * the handle pending, which the retry tests rely on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/testing.h"
#include "tests/operations/operations_fixture.h"
#include "tests/softtoken/reference_ec.h"

namespace {

class KeyCreationTest : public KeyOperationsTest {
 protected:
  // Clears *key before the call, so a test that checks that a refused creation leaves the caller's
  // handle alone has to call the table directly.
  SECURITY_STATUS Create(const WString& name, NCRYPT_KEY_HANDLE* key, DWORD flags = 0) {
    *key = 0;
    return Table()->CreatePersistedKey(Provider(), key, QZR_W("RSA"), name.c_str(), 0, flags);
  }
  SECURITY_STATUS Finalize(NCRYPT_KEY_HANDLE key, DWORD flags = 0) {
    return Table()->FinalizeKey(Provider(), key, flags);
  }

  // One attribute as the token should have received it; value holds the raw bytes, zero bytes
  // included.
  struct Expected {
    CK_ATTRIBUTE_TYPE type;
    std::string value;
  };
  // A PKCS #11 boolean is one byte. The count constructor keeps the byte for false, where a string
  // made from the literal would be empty.
  static std::string Flag(bool value) { return std::string(1, value ? '\x01' : '\x00'); }
  // Copies the number in the machine's own byte order and CK_ULONG width, which is how it lies in
  // an attribute's value.
  static std::string Number(CK_ULONG value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  }

  // Compares position by position, so the order of the attributes is part of the expectation. The
  // count is asserted first, which keeps the loop inside the logged list.
  static void ExpectTemplate(const QZR_LOG_ATTRIBUTE* logged, CK_ULONG count,
                             const std::vector<Expected>& expected) {
    ASSERT_EQ(count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "attribute " << i << " type 0x" << std::hex
                                        << expected[i].type);
      EXPECT_EQ(logged[i].type, expected[i].type);
      // Asserted before the bytes are compared, so that a wrong length ends the check with a plain
      // message.
      ASSERT_EQ(logged[i].valueLen, expected[i].value.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(logged[i].value), logged[i].valueLen),
                expected[i].value);
    }
  }

  // The log entry holds the public template in attributes and the private one in attributes2. One
  // usage shows on both sides: sign sets CKA_VERIFY on the public key and CKA_SIGN on the private,
  // decrypt sets CKA_ENCRYPT and CKA_DECRYPT.
  static void ExpectTemplates(const QZR_LOG_ENTRY& generate, const std::string& id,
                              CK_ULONG bits, bool sign, bool decrypt) {
    EXPECT_EQ(generate.mechanism, CKM_RSA_PKCS_KEY_PAIR_GEN);
    EXPECT_EQ(generate.mechanismParameterLen, 0u);
    {
      SCOPED_TRACE("public template");
      ExpectTemplate(generate.attributes, generate.attributeCount,
                     {{CKA_TOKEN, Flag(true)},
                      {CKA_PRIVATE, Flag(false)},
                      {CKA_CLASS, Number(CKO_PUBLIC_KEY)},
                      {CKA_KEY_TYPE, Number(CKK_RSA)},
                      {CKA_ENCRYPT, Flag(decrypt)},
                      {CKA_VERIFY, Flag(sign)},
                      {CKA_ID, id},
                      {CKA_MODULUS_BITS, Number(bits)}});
    }
    {
      SCOPED_TRACE("private template");
      ExpectTemplate(generate.attributes2, generate.attribute2Count,
                     {{CKA_TOKEN, Flag(true)},
                      {CKA_PRIVATE, Flag(true)},
                      {CKA_CLASS, Number(CKO_PRIVATE_KEY)},
                      {CKA_KEY_TYPE, Number(CKK_RSA)},
                      {CKA_SENSITIVE, Flag(true)},
                      {CKA_ALWAYS_SENSITIVE, Flag(true)},
                      {CKA_EXTRACTABLE, Flag(false)},
                      {CKA_NEVER_EXTRACTABLE, Flag(false)},
                      {CKA_LOCAL, Flag(false)},
                      {CKA_DECRYPT, Flag(decrypt)},
                      {CKA_SIGN, Flag(sign)},
                      {CKA_ID, id}});
    }
  }
};

TEST_F(KeyCreationTest, NewKeyIsGeneratedWithTheFixedTemplates) {
  AddPinPadToken(1);
  RestartProvider();
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Create(QZR_W("fresh"), &key), ERROR_SUCCESS);
  // Nothing happens on the token before FinalizeKey.
  EXPECT_EQ(CountCalls("C_GenerateKeyPair"), 0u);
  // Creation and set-up are wiped from the log, so the single C_GenerateKeyPair found below comes
  // from this finalization.
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  ASSERT_EQ(Finalize(key), ERROR_SUCCESS);
  const std::vector<QZR_LOG_ENTRY> generated = Calls("C_GenerateKeyPair");
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(generated[0].result, CKR_OK);
  // No property was set: 2048 bits, and no usage allowed.
  ExpectTemplates(generated[0], "fresh", 2048, false, false);
  // Finalized now, and reaching the new pair under the name it was asked for.
  EXPECT_EQ(Finalize(key), NTE_INVALID_HANDLE);
  RsaPublicKey publicKey;
  ASSERT_TRUE(ParseRsaPublicBlob(Export(key), &publicKey));
  EXPECT_EQ(publicKey.modulus.size(), 256u);
  BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
  // The hash and padding are well formed; the refusal comes from the usage, since the pair was
  // generated with CKA_SIGN false.
  EXPECT_EQ(Sign(key, &padding, TestBytes(32), BCRYPT_PAD_PKCS1).status, NTE_PERM);
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
}

TEST_F(KeyCreationTest, LengthAndUsageSetBeforeFinalizeGoIntoTheTemplates) {
  struct Case {
    DWORD length;
    // A sum of the CNG usage bits: 1 decryption, 2 signing, 4 key agreement. 7 therefore allows
    // both operations, and 5 is decryption with key agreement.
    DWORD usage;
    bool sign;
    bool decrypt;
  };
  const Case cases[] = {
      {1024, 7, true, true},
      {2048, NCRYPT_ALLOW_SIGNING_FLAG, true, false},
      {1024, 5, false, true},  // decryption needs key agreement beside it
  };
  AddPinPadToken(1);
  RestartProvider();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " bits, usage " << c.usage);
    // Gives sized0, sized1 and sized2. The keys stay on the token from round to round, so a
    // repeated name would be refused with NTE_EXISTS.
    const WString name = QZR_W("sized") + WString(1, static_cast<WCHAR>(u'0' + n++));
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(Create(name, &key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, QZR_W("Length"), c.length), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, QZR_W("Key Usage"), c.usage), ERROR_SUCCESS);
      ASSERT_EQ(Finalize(key), ERROR_SUCCESS);
    ExpectTemplates(LastCall("C_GenerateKeyPair"), std::string(name.begin(), name.end()),
                    c.length, c.sign, c.decrypt);
    // The new pair as the token made it.
    DWORD value = 0;
    ASSERT_EQ(GetDwordProperty(key, QZR_W("Length"), &value), ERROR_SUCCESS);
    EXPECT_EQ(value, c.length);
    ASSERT_EQ(GetDwordProperty(key, QZR_W("Key Usage"), &value), ERROR_SUCCESS);
    // The usage is now read from the generated pair, and the key agreement bit does not come back:
    // a handle set to 7 reads 3, and one set to 5 reads 1.
    EXPECT_EQ(value, (c.sign ? 2u : 0u) | (c.decrypt ? 1u : 0u));
    EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
  }
}

TEST_F(KeyCreationTest, NameOutsideAsciiGoesIntoCkaIdAsUtf8) {
  AddPinPadToken(1);
  RestartProvider();
  // "Clé €", U+00E9 and U+20AC among ASCII letters.
  const WString name = {u'C', u'l', 0x00E9, u' ', 0x20AC};
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Create(name, &key), ERROR_SUCCESS);
  ASSERT_EQ(Finalize(key), ERROR_SUCCESS);
  std::string id;
  ASSERT_TRUE(FindLoggedAttribute(LastCall("C_GenerateKeyPair"), CKA_ID, &id));
  // U+00E9 becomes the two bytes C3 A9 and U+20AC the three bytes E2 82 AC, so five characters
  // make an id of eight bytes.
  EXPECT_EQ(id, "Cl\xC3\xA9 \xE2\x82\xAC");
  // The token names the new key after its CKA_ID: a fresh provider opens it by name.
  RestartProvider();
  // Opening by the original name shows that the UTF-8 bytes turn back into the same characters
  // after a restart.
  NCRYPT_KEY_HANDLE opened = 0;
  EXPECT_EQ(OpenKey(name, &opened), ERROR_SUCCESS);
}

TEST_F(KeyCreationTest, TakenNameIsRefusedAlsoWithTheOverwriteFlag) {
  SetUpOneKey();
  for (DWORD flags : {DWORD{0}, DWORD{NCRYPT_OVERWRITE_KEY_FLAG}}) {
    SCOPED_TRACE(flags);
    // A value no creation gave out; it must still be there after the refusal, so a caller's
    // variable is not overwritten on failure.
    NCRYPT_KEY_HANDLE key = 0x1234;
    EXPECT_EQ(Table()->CreatePersistedKey(Provider(), &key, QZR_W("RSA"), QZR_W("key"), 0, flags),
              NTE_EXISTS);
    EXPECT_EQ(key, 0x1234u);
  }
  // A free name with the flag: a new key, as without it.
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Create(QZR_W("other"), &key, NCRYPT_OVERWRITE_KEY_FLAG), ERROR_SUCCESS);
  ASSERT_EQ(Finalize(key), ERROR_SUCCESS);
  std::string id;
  ASSERT_TRUE(FindLoggedAttribute(LastCall("C_GenerateKeyPair"), CKA_ID, &id));
  EXPECT_EQ(id, "other");
}

TEST_F(KeyCreationTest, KeyIsMadeOnTheTokenOfTheLowerSlot) {
  // The slots are added as 5, 2, 9: the expected slot 2 is neither the first nor the last one
  // added, so the order of insertion cannot give the right answer by chance.
  AddPinPadToken(5);
  AddPinPadToken(2);
  AddPinPadToken(9);
  RestartProvider();
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Create(QZR_W("fresh"), &key), ERROR_SUCCESS);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  ASSERT_EQ(Finalize(key), ERROR_SUCCESS);
  // The module tells the slot of the session the pair was generated on.
  CK_SESSION_INFO info = {};
  // Asks about the very session that generated the pair, which therefore has to be open still
  // after FinalizeKey has returned.
  ASSERT_EQ(Module()->C_GetSessionInfo(LastCall("C_GenerateKeyPair").session, &info), CKR_OK);
  EXPECT_EQ(info.slotID, 2u);
}

TEST_F(KeyCreationTest, NoTokenWhenSilentIsASilentContextAndNoBox) {
  // A slot with no token in it: creating the handle succeeds all the same, and the absence matters
  // at FinalizeKey.
  AddSlot(1);
  RestartProvider();
  // An answer is ready in case a box does appear, so that a mistake shows up as a recorded box and
  // not as a test waiting for a click.
  if (qzr_testing::MessageBoxCanBeScripted()) qzr_testing::ScriptMessageBox({IDOK});
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Create(QZR_W("fresh"), &key), ERROR_SUCCESS);
  EXPECT_EQ(Finalize(key, NCRYPT_SILENT_FLAG), NTE_SILENT_CONTEXT);
  if (qzr_testing::MessageBoxCanBeScripted()) {
    EXPECT_TRUE(qzr_testing::ShownMessageBoxes().empty());
    // The script is shared by the process; left in place it would answer boxes of later tests.
    qzr_testing::ResetMessageBox();
  }
  EXPECT_EQ(CountCalls("C_GenerateKeyPair"), 0u);
}

TEST_F(KeyCreationTest, CancelledTokenPromptIsCancelledByUser) {
  if (!qzr_testing::MessageBoxCanBeScripted()) {
    GTEST_SKIP() << "MessageBoxW cannot be answered by a script here";
  }
  // The slot exists but is empty, so that finalizing without the silent flag has to ask for a
  // token.
  AddSlot(1);
  RestartProvider();
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Create(QZR_W("fresh"), &key), ERROR_SUCCESS);
  qzr_testing::ScriptMessageBox({IDCANCEL});
  EXPECT_EQ(Finalize(key), SCARD_W_CANCELLED_BY_USER);
  const std::vector<qzr_testing::ShownMessageBox> boxes = qzr_testing::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, WString(QZR_W("Please insert a token")));
  EXPECT_EQ(boxes[0].caption, WString(QZR_W("Korvane KSP")));
  // Still new: a token inserted now gets the key. Until the monitor has seen it, a box
  // that nobody answers ends each try.
  qzr_testing::ScriptMessageBox({});
  // Fills the slot added above while the provider keeps running; there is no restart that would
  // make it look at the slots afresh.
  InitPinPadToken(1);
  // Each failed try has to leave the handle pending, or the next one would get NTE_INVALID_HANDLE
  // and the wait would run out.
  EXPECT_TRUE(WaitUntil([&] { return Finalize(key) == ERROR_SUCCESS; }));
  qzr_testing::ResetMessageBox();
}

TEST_F(KeyCreationTest, FailedGenerationLeavesTheHandleOnItsTokenForTheRetry) {
  // Two usable tokens, so that moving to the other one would be possible and would be noticed.
  AddPinPadToken(3);
  AddPinPadToken(4);
  RestartProvider();
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Create(QZR_W("fresh"), &key), ERROR_SUCCESS);
  // Fails one generation. By then the handle has settled on slot 3, the lower of the two.
  ASSERT_EQ(Control().FailCall("C_GenerateKeyPair", 1, CKR_DEVICE_MEMORY), CKR_OK);
  EXPECT_EQ(Finalize(key), NTE_TOKEN_KEYSET_STORAGE_FULL);
  // The token of slot 3 goes; the retry stays with it rather than choosing slot 4.
  ASSERT_EQ(Control().RemoveToken(3), CKR_OK);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  // Repeated until the provider has noticed the removal. The expected status names the missing
  // card although slot 4 could have made the key.
  ASSERT_TRUE(WaitUntil([&] { return Finalize(key) == SCARD_W_REMOVED_CARD; }));
  EXPECT_EQ(CountCalls("C_GenerateKeyPair"), 0u);
  ASSERT_EQ(Control().InsertToken(3), CKR_OK);
  ASSERT_TRUE(WaitUntil([&] { return Finalize(key) == ERROR_SUCCESS; }));
  CK_SESSION_INFO info = {};
  ASSERT_EQ(Module()->C_GetSessionInfo(LastCall("C_GenerateKeyPair").session, &info), CKR_OK);
  // The pair came from slot 3 again, after its token was put back.
  EXPECT_EQ(info.slotID, 3u);
}

// Two handles made for one name before either was finalized: the first generates the
// key, the second gets NTE_EXISTS and generates nothing, whether it comes after the first
// or while the first is still inside its generation.
TEST_F(KeyCreationTest, OfTwoPendingHandlesOfOneNameOnlyTheFirstGenerates) {
  AddPinPadToken(1);
  RestartProvider();
  for (const bool meanwhile : {false, true}) {
    SCOPED_TRACE(meanwhile ? "during the first generation" : "after the first");
    // The key of the first round stays on the token, so the second round needs a name of its own;
    // otherwise Create would already refuse it.
    const WString name = meanwhile ? QZR_W("twin-during") : QZR_W("twin-after");
    NCRYPT_KEY_HANDLE first = 0, second = 0;
    ASSERT_EQ(Create(name, &first), ERROR_SUCCESS);
    ASSERT_EQ(Create(name, &second), ERROR_SUCCESS);
    // Differs from the default of 2048, so the length read at the end shows that the surviving key
    // is the one made through the first handle.
    ASSERT_EQ(SetDword(first, QZR_W("Length"), 1024), ERROR_SUCCESS);
    ASSERT_EQ(Control().ClearLog(), CKR_OK);
    if (meanwhile) {
      ASSERT_EQ(Control().HoldCall("C_GenerateKeyPair", 1), CKR_OK);
      std::thread finalizer([&] { EXPECT_EQ(Finalize(first), ERROR_SUCCESS); });
      // Wait until the first call is stopped inside the token. Without this the second handle
      // might be finalized first and win the name.
      ASSERT_EQ(Control().WaitForHeldCall(10000), CKR_OK);
      // The held call is released only after this line, so the second handle must be refused at
      // once; if it waited for the first, the test would never go on.
      EXPECT_EQ(Finalize(second), NTE_EXISTS);
      ASSERT_EQ(Control().ReleaseHeldCalls(), CKR_OK);
      // Joined after the release, because the thread cannot finish while its call is held.
      finalizer.join();
    } else {
      ASSERT_EQ(Finalize(first), ERROR_SUCCESS);
      EXPECT_EQ(Finalize(second), NTE_EXISTS);
    }
    // Counts both handles' calls: the refusal came before any generation was asked of the token.
    EXPECT_EQ(CountCalls("C_GenerateKeyPair"), 1u);
    EXPECT_EQ(Finalize(second), NTE_EXISTS) << "still pending, and still refused";
    DWORD length = 0;
    EXPECT_EQ(GetDwordProperty(first, QZR_W("Length"), &length), ERROR_SUCCESS);
    EXPECT_EQ(length, 1024u);
    EXPECT_EQ(FreeKey(second), ERROR_SUCCESS);
    EXPECT_EQ(FreeKey(first), ERROR_SUCCESS);
  }
}

// FinalizeKey of one handle on two threads at once: one key is made; the other call
// finds the handle finalized.
TEST_F(KeyCreationTest, OneHandleFinalizedOnTwoThreadsMakesOneKey) {
  AddPinPadToken(1);
  RestartProvider();
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Create(QZR_W("once"), &key), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, QZR_W("Length"), 1024), ERROR_SUCCESS);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  // Holding the generation keeps one finalization open long enough for the other thread to arrive
  // during it.
  ASSERT_EQ(Control().HoldCall("C_GenerateKeyPair", 1), CKR_OK);
  // Each thread writes its own element, and both are read after the joins, so the array needs no
  // lock.
  SECURITY_STATUS results[2] = {};
  std::thread first([&] { results[0] = Finalize(key); });
  std::thread second([&] { results[1] = Finalize(key); });
  ASSERT_EQ(Control().WaitForHeldCall(10000), CKR_OK);
  // One call is inside its generation. The other, let through, would make a key of its
  // own in far less than this.
  EXPECT_FALSE(WaitUntil([&] { return CountCalls("C_GenerateKeyPair") > 1; }, 1000));
  ASSERT_EQ(Control().ReleaseHeldCalls(), CKR_OK);
  first.join();
  second.join();
  EXPECT_EQ(CountCalls("C_GenerateKeyPair"), 1u);
  // The scheduler decides which thread gets in first, so both outcomes count, but exactly one call
  // may succeed.
  EXPECT_TRUE((results[0] == ERROR_SUCCESS && results[1] == NTE_INVALID_HANDLE) ||
              (results[1] == ERROR_SUCCESS && results[0] == NTE_INVALID_HANDLE))
      << std::hex << results[0] << " " << results[1];
}

// ECDSA keys: CreatePersistedKey takes the curve's CNG name, and FinalizeKey has the token
// generate a pair on the curve with the templates of the token profile in force.

// The named-curve identifiers in DER, written out here and not taken from the provider.
struct TestCurve {
  const WCHAR* algorithm;
  DWORD bits;
  std::string namedCurve;
  // The curve's bits rounded up to whole bytes: 521 bits need 66, so r and s together take 132
  // bytes.
  size_t coordinateBytes;  // and of each of r and s
  // For P-521 this is 64, shorter than the 66-byte coordinate, so the two sizes cannot stand in
  // for each other.
  size_t hashBytes;        // of the hash that goes with the curve
};
// The explicit counts keep the 00 inside the P-384 and P-521 identifiers, where a plain literal
// would end. Each count is tag and length octet plus body: 2 + 8 = 10, and 2 + 5 = 7. The order
// also matters: the test of all curves pairs its made keys with this array by index.
const TestCurve kTestCurves[] = {
    {QZR_W("ECDSA_P256"), 256, std::string("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10), 32,
     32},
    {QZR_W("ECDSA_P384"), 384, std::string("\x06\x05\x2b\x81\x04\x00\x22", 7), 48, 48},
    {QZR_W("ECDSA_P521"), 521, std::string("\x06\x05\x2b\x81\x04\x00\x23", 7), 66, 64},
};

const WCHAR kProductKey[] = QZR_W("Software\\Ostravel\\Korvane\\2.0\\");

// kMaker is what the provider does with no TokenProfile value in the registry; kStandard is
// selected by setting that value to 1.
enum class Profile { kMaker, kStandard };

// Runs its tests once for each profile. The profile is a registry setting that outlives the
// provider, so set-up and tear-down have to write and remove it around each run.
class EcKeyCreationTest : public KeyCreationTest, public ::testing::WithParamInterface<Profile> {
 protected:
  void SetUp() override {
    KeyCreationTest::SetUp();
    if (HasFatalFailure()) return;
    if (GetParam() == Profile::kStandard) {
      // Written before RestartProvider below, so that the provider the test works with starts with
      // the profile already chosen.
      ASSERT_EQ(qzr_testing::SetRegistryDword(kProductKey, QZR_W("TokenProfile"), 1),
                ERROR_SUCCESS);
    }
    AddPinPadToken(1);
    RestartProvider();
  }
  void TearDown() override {
    KeyCreationTest::TearDown();
    // Removed here and not in the test body, because this also runs after a failed assertion. A
    // value left behind would turn the kMaker runs, which write nothing, into kStandard ones.
    qzr_testing::ClearRegistryValue(kProductKey, QZR_W("TokenProfile"));
  }

  SECURITY_STATUS CreateEc(const TestCurve& curve, const WString& name, NCRYPT_KEY_HANDLE* key) {
    *key = 0;
    return Table()->CreatePersistedKey(Provider(), key, curve.algorithm, name.c_str(), 0, 0);
  }

  WString TextProperty(NCRYPT_KEY_HANDLE key, const WCHAR* property) {
    // Zeroed, and offered to the provider less one character: 126 of its 128 bytes. The last
    // character stays zero and ends the text even if the answer fills all the room.
    WCHAR text[64] = {};
    DWORD size = 0;
    EXPECT_EQ(Table()->GetKeyProperty(Provider(), key, property, reinterpret_cast<PBYTE>(text),
                                      sizeof text - sizeof(WCHAR), &size, 0),
              ERROR_SUCCESS);
    return WString(text);
  }

  // An attribute of an object the token made, read beside the provider in a session of
  // the test's own (the provider's login lets it see the private key).
  std::string ReadAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    // The session is opened on slot 1, where this fixture puts its token. In PKCS #11 the login
    // belongs to the token and not to one session, so the provider's login counts here too.
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(Module()->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    // With a null pointer the first call fills in the length alone; the second call then fetches
    // that many bytes into the resized string.
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    std::string value;
    if (Module()->C_GetAttributeValue(session, object, &attribute, 1) == CKR_OK) {
      value.resize(attribute.ulValueLen);
      attribute.pValue = &value[0];
      EXPECT_EQ(Module()->C_GetAttributeValue(session, object, &attribute, 1), CKR_OK);
    } else {
      // Stands for any failed length query, including one for an object that no longer exists. The
      // deletion check below compares with this word.
      value = "unreadable";
    }
    Module()->C_CloseSession(session);
    return value;
  }

  // The pair as the provider describes it and signs with it; the signature checked by
  // OpenSSL (libgcrypt's own verification in the Windows builds) against the point the
  // token holds.
  void ExpectSigningEcKey(NCRYPT_KEY_HANDLE key, const TestCurve& curve, const std::string& point) {
    EXPECT_EQ(TextProperty(key, QZR_W("Algorithm Name")), WString(curve.algorithm));
    EXPECT_EQ(TextProperty(key, QZR_W("Algorithm Group")), WString(QZR_W("ECDSA")));
    DWORD value = 0;
    ASSERT_EQ(GetDwordProperty(key, QZR_W("Length"), &value), ERROR_SUCCESS);
    EXPECT_EQ(value, curve.bits);
    ASSERT_EQ(GetDwordProperty(key, QZR_W("Key Usage"), &value), ERROR_SUCCESS);
    EXPECT_EQ(value, static_cast<DWORD>(NCRYPT_ALLOW_SIGNING_FLAG));
    // The cast keeps the low byte of the curve's size, which gives 0 for 256, 128 for 384 and 9
    // for 521, so the second argument differs from curve to curve.
    const Bytes hash = TestBytes(curve.hashBytes, static_cast<uint8_t>(curve.bits));
    const Outcome signature =
        Sign(key, nullptr, hash, 0, static_cast<DWORD>(2 * curve.coordinateBytes));
    ASSERT_EQ(signature.status, ERROR_SUCCESS);
    EXPECT_EQ(signature.result, 2 * curve.coordinateBytes);
    // The point is the CKA_EC_POINT value read straight from the token, so the check does not lean
    // on the provider's own export.
    EXPECT_TRUE(qzr::softtoken::testing::VerifyEcdsa(Bytes(curve.namedCurve.begin(), curve.namedCurve.end()),
                                                     Bytes(point.begin(), point.end()), hash,
                                                     signature.Written()));
  }

  // A set drops order and repeats. The templates of the standard profile are compared this way,
  // with no demand on the order that ExpectTemplate makes.
  static std::set<CK_ATTRIBUTE_TYPE> TypesOf(const QZR_LOG_ATTRIBUTE* attributes, CK_ULONG count) {
    std::set<CK_ATTRIBUTE_TYPE> types;
    for (CK_ULONG i = 0; i < count; ++i) types.insert(attributes[i].type);
    return types;
  }

  // Demands every attribute with its value and place, as for RSA. There is no encrypt or decrypt
  // attribute, and the curve in CKA_EC_PARAMS stands where an RSA template has CKA_MODULUS_BITS.
  static void ExpectMakersEcTemplates(const QZR_LOG_ENTRY& generate, const std::string& id,
                                      const std::string& namedCurve) {
    {
      SCOPED_TRACE("public template");
      ExpectTemplate(generate.attributes, generate.attributeCount,
                     {{CKA_TOKEN, Flag(true)},
                      {CKA_PRIVATE, Flag(false)},
                      {CKA_CLASS, Number(CKO_PUBLIC_KEY)},
                      {CKA_KEY_TYPE, Number(CKK_EC)},
                      {CKA_VERIFY, Flag(true)},
                      {CKA_ID, id},
                      {CKA_EC_PARAMS, namedCurve}});
    }
    SCOPED_TRACE("private template");
    ExpectTemplate(generate.attributes2, generate.attribute2Count,
                   {{CKA_TOKEN, Flag(true)},
                    {CKA_PRIVATE, Flag(true)},
                    {CKA_CLASS, Number(CKO_PRIVATE_KEY)},
                    {CKA_KEY_TYPE, Number(CKK_EC)},
                    {CKA_SENSITIVE, Flag(true)},
                    {CKA_ALWAYS_SENSITIVE, Flag(true)},
                    {CKA_EXTRACTABLE, Flag(false)},
                    {CKA_NEVER_EXTRACTABLE, Flag(false)},
                    {CKA_LOCAL, Flag(false)},
                    {CKA_SIGN, Flag(true)},
                    {CKA_ID, id}});
  }

  // Checks which attributes are present, then the values of some. Unlike the maker's templates,
  // these carry the key's name in CKA_LABEL, and CKA_ID is not compared with the name.
  static void ExpectStandardEcTemplates(const QZR_LOG_ENTRY& generate, const std::string& label,
                                        const std::string& namedCurve) {
    EXPECT_EQ(TypesOf(generate.attributes, generate.attributeCount),
              (std::set<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_ID,
                                           CKA_LABEL, CKA_VERIFY, CKA_EC_PARAMS}));
    EXPECT_EQ(TypesOf(generate.attributes2, generate.attribute2Count),
              (std::set<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_ID,
                                           CKA_LABEL, CKA_SENSITIVE, CKA_EXTRACTABLE, CKA_SIGN}));
    const struct {
      bool privateSide;
      CK_ATTRIBUTE_TYPE type;
      std::string value;
    } values[] = {
        {false, CKA_KEY_TYPE, Number(CKK_EC)}, {false, CKA_EC_PARAMS, namedCurve},
        {false, CKA_VERIFY, Flag(true)},       {false, CKA_LABEL, label},
        {true, CKA_KEY_TYPE, Number(CKK_EC)},  {true, CKA_SIGN, Flag(true)},
        {true, CKA_LABEL, label},
    };
    for (const auto& v : values) {
      SCOPED_TRACE(::testing::Message() << (v.privateSide ? "private" : "public") << " 0x"
                                        << std::hex << v.type);
      // FindLoggedAttribute takes an entry and no side, so the private template is searched
      // through a copy that has the second list in the place of the first.
      QZR_LOG_ENTRY side = generate;
      if (v.privateSide) {
        side.attributes = generate.attributes2;
        side.attributeCount = generate.attribute2Count;
      }
      std::string value;
      ASSERT_TRUE(FindLoggedAttribute(side, v.type, &value));
      EXPECT_EQ(value, v.value);
    }
    std::string publicId, privateId;
    QZR_LOG_ENTRY privateSide = generate;
    privateSide.attributes = generate.attributes2;
    privateSide.attributeCount = generate.attribute2Count;
    ASSERT_TRUE(FindLoggedAttribute(generate, CKA_ID, &publicId));
    ASSERT_TRUE(FindLoggedAttribute(privateSide, CKA_ID, &privateId));
    // The id's content is left open; what counts is its 20 bytes and that both halves carry the
    // same ones, since a shared CKA_ID is how a pair is matched.
    EXPECT_EQ(publicId.size(), 20u);
    EXPECT_EQ(publicId, privateId);
  }
};

TEST_P(EcKeyCreationTest, EachCurveIsGeneratedWithTheProfilesTemplatesAndServedAsAnRsaKey) {
  // What has to be remembered of a key across the restart: its name to open it, its point to check
  // new signatures, and its public object to see it disappear.
  struct Made {
    WString name;
    std::string point;
    CK_OBJECT_HANDLE publicKey;
  };
  std::vector<Made> made;
  for (const TestCurve& curve : kTestCurves) {
    const WString name = WString(QZR_W("made ")) + curve.algorithm;
    const std::string utf8Name(name.begin(), name.end());
    SCOPED_TRACE(utf8Name);
    // Cleared for every curve, so that exactly one generation is expected each time and not a
    // growing number.
    ASSERT_EQ(Control().ClearLog(), CKR_OK);
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(CreateEc(curve, name, &key), ERROR_SUCCESS);
    // Before FinalizeKey the handle describes the key it will make: the curve's size,
    // signing allowed, and the curve's one length.
    EXPECT_EQ(TextProperty(key, QZR_W("Algorithm Name")), WString(curve.algorithm));
    EXPECT_EQ(TextProperty(key, QZR_W("Algorithm Group")), WString(QZR_W("ECDSA")));
    DWORD value = 0;
    ASSERT_EQ(GetDwordProperty(key, QZR_W("Length"), &value), ERROR_SUCCESS);
    EXPECT_EQ(value, curve.bits);
    ASSERT_EQ(GetDwordProperty(key, QZR_W("Key Usage"), &value), ERROR_SUCCESS);
    EXPECT_EQ(value, static_cast<DWORD>(NCRYPT_ALLOW_SIGNING_FLAG));
    NCRYPT_SUPPORTED_LENGTHS lengths = {};
    DWORD size = 0;
    ASSERT_EQ(Table()->GetKeyProperty(Provider(), key, QZR_W("Lengths"),
                                      reinterpret_cast<PBYTE>(&lengths), sizeof lengths, &size, 0),
              ERROR_SUCCESS);
    // Equal limits with an increment of 0 describe a single permitted length, for example 384 to
    // 384.
    EXPECT_EQ(lengths.dwMinLength, curve.bits);
    EXPECT_EQ(lengths.dwMaxLength, curve.bits);
    EXPECT_EQ(lengths.dwIncrement, 0u);
    EXPECT_EQ(lengths.dwDefaultLength, curve.bits);
    EXPECT_EQ(CountCalls("C_GenerateKeyPair"), 0u) << "nothing is made before FinalizeKey";

    ASSERT_EQ(Finalize(key), ERROR_SUCCESS);
    const std::vector<QZR_LOG_ENTRY> generated = Calls("C_GenerateKeyPair");
    ASSERT_EQ(generated.size(), 1u);
    EXPECT_EQ(generated[0].result, CKR_OK);
    EXPECT_EQ(generated[0].mechanism, CKM_EC_KEY_PAIR_GEN);
    EXPECT_EQ(generated[0].mechanismParameterLen, 0u);
    if (GetParam() == Profile::kMaker) {
      ExpectMakersEcTemplates(generated[0], utf8Name, curve.namedCurve);
    } else {
      ExpectStandardEcTemplates(generated[0], utf8Name, curve.namedCurve);
    }
    // What the token made of it.
    const CK_OBJECT_HANDLE publicKey = generated[0].object;
    // The entry gives the handles of both new objects, so they can be inspected without a search
    // that might find an earlier curve's key.
    const CK_OBJECT_HANDLE privateKey = generated[0].object2;
    EXPECT_EQ(ReadAttribute(publicKey, CKA_KEY_TYPE), Number(CKK_EC));
    EXPECT_EQ(ReadAttribute(publicKey, CKA_EC_PARAMS), curve.namedCurve);
    EXPECT_EQ(ReadAttribute(privateKey, CKA_KEY_TYPE), Number(CKK_EC));
    EXPECT_EQ(ReadAttribute(privateKey, CKA_SIGN), Flag(true));
    // Neither profile's template mentions decryption or derivation, so these two values are the
    // token's own defaults for what was left out.
    EXPECT_EQ(ReadAttribute(privateKey, CKA_DECRYPT), Flag(false));
    EXPECT_EQ(ReadAttribute(privateKey, CKA_DERIVE), Flag(false));
    if (GetParam() == Profile::kMaker) {
      // The maker's token names the key after its CKA_ID, as an RSA key.
      EXPECT_EQ(ReadAttribute(privateKey, CKA_CONTAINER_NAME), utf8Name);
    }
    EXPECT_EQ(Finalize(key), NTE_INVALID_HANDLE);
    // The handle reaches the new pair, which signs at once.
    const std::string point = ReadAttribute(publicKey, CKA_EC_POINT);
    ExpectSigningEcKey(key, curve, point);
    EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
    // Failed creation or finalization leaves the test before this line, so the entry at index i
    // belongs to kTestCurves[i].
    made.push_back(Made{name, point, publicKey});
  }

  // A fresh provider finds each by its name, lists it, signs with it and deletes it as it
  // does an RSA key.
  RestartProvider();
  std::vector<WString> listed;
  // A null state starts the listing. The state is a buffer of its own beside the entries, so it is
  // freed once after the loop, while each entry is freed inside it.
  PVOID state = nullptr;
  NCryptKeyName* entry = nullptr;
  while (Table()->EnumKeys(Provider(), nullptr, &entry, &state, 0) == ERROR_SUCCESS) {
    // Name and algorithm are joined so that one search checks both: the P-256 key appears as "made
    // ECDSA_P256 ECDSA_P256".
    listed.push_back(WString(entry->pszName) + QZR_W(" ") + entry->pszAlgid);
    EXPECT_EQ(Table()->FreeBuffer(entry), ERROR_SUCCESS);
  }
  EXPECT_EQ(Table()->FreeBuffer(state), ERROR_SUCCESS);
  for (size_t i = 0; i < made.size(); ++i) {
    const TestCurve& curve = kTestCurves[i];
    SCOPED_TRACE(std::string(made[i].name.begin(), made[i].name.end()));
    EXPECT_NE(std::find(listed.begin(), listed.end(), made[i].name + QZR_W(" ") + curve.algorithm),
              listed.end());
    NCRYPT_KEY_HANDLE key = Open(made[i].name);
    ASSERT_NE(key, 0u);
    // Uses the point recorded before the restart: a signature that fits it proves that the name
    // leads to the same key and not just to one on the same curve.
    ExpectSigningEcKey(key, curve, made[i].point);
    EXPECT_EQ(Table()->DeleteKey(Provider(), key, 0), ERROR_SUCCESS);
    // Looks at the public object, as deletion has to take both halves; the private one is covered
    // by the failed open that follows.
    EXPECT_EQ(ReadAttribute(made[i].publicKey, CKA_EC_POINT), "unreadable") << "gone from the token";
    NCRYPT_KEY_HANDLE again = 0;
    EXPECT_EQ(OpenKey(made[i].name, &again), NTE_BAD_KEYSET);
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, EcKeyCreationTest,
                         ::testing::Values(Profile::kMaker, Profile::kStandard),
                         [](const ::testing::TestParamInfo<Profile>& info) {
                           return info.param == Profile::kMaker ? "Maker" : "Standard";
                         });

// An ECDSA key has its curve's size and signs: another length, or a usage with decryption
// or key agreement, is refused and leaves what the handle will make as it was.
TEST_F(KeyCreationTest, AnEcKeyTakesOnlyItsCurvesLengthAndSigning) {
  AddPinPadToken(1);
  RestartProvider();
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Table()->CreatePersistedKey(Provider(), &key, QZR_W("ECDSA_P384"), QZR_W("curved"), 0, 0),
            ERROR_SUCCESS);
  // The accepted usages follow no simple mask. NCRYPT_ALLOW_ALL_USAGES also contains the
  // decryption and agreement bits but is taken as a value of its own, while 7, the sum of the
  // three named bits, is refused.
  const struct {
    const WCHAR* property;
    DWORD value;
    SECURITY_STATUS expected;
  } cases[] = {
      {QZR_W("Length"), 384, ERROR_SUCCESS},
      {QZR_W("Length"), 256, NTE_NOT_SUPPORTED},
      {QZR_W("Length"), 2048, NTE_NOT_SUPPORTED},
      {QZR_W("Length"), 0, NTE_NOT_SUPPORTED},
      {QZR_W("Key Usage"), NCRYPT_ALLOW_SIGNING_FLAG, ERROR_SUCCESS},
      {QZR_W("Key Usage"), NCRYPT_ALLOW_ALL_USAGES, ERROR_SUCCESS},
      {QZR_W("Key Usage"), NCRYPT_ALLOW_SIGNING_FLAG | 0x8, ERROR_SUCCESS},  // other bits: ignored
      {QZR_W("Key Usage"), NCRYPT_ALLOW_DECRYPT_FLAG, NTE_NOT_SUPPORTED},
      {QZR_W("Key Usage"), NCRYPT_ALLOW_KEY_AGREEMENT_FLAG | NCRYPT_ALLOW_SIGNING_FLAG,
       NTE_NOT_SUPPORTED},
      {QZR_W("Key Usage"), 7, NTE_NOT_SUPPORTED},
      {QZR_W("Key Usage"), 0, NTE_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    const WString property(c.property);
    SCOPED_TRACE(::testing::Message() << std::string(property.begin(), property.end()) << " "
                                      << std::hex << c.value);
    EXPECT_EQ(SetDword(key, c.property, c.value), c.expected);
    DWORD value = 0;
    // Both properties are read after every case, accepted or not: a refused value must leave no
    // trace, and an accepted one such as all usages must still read as signing.
    ASSERT_EQ(GetDwordProperty(key, QZR_W("Length"), &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 384u);
    ASSERT_EQ(GetDwordProperty(key, QZR_W("Key Usage"), &value), ERROR_SUCCESS);
    EXPECT_EQ(value, static_cast<DWORD>(NCRYPT_ALLOW_SIGNING_FLAG));
  }
  // A short value is the wrong size, as for RSA.
  const WORD shortValue = 384;
  // The number is right but comes in 2 bytes where a DWORD has 4, so the size alone causes the
  // refusal.
  EXPECT_EQ(Table()->SetKeyProperty(Provider(), key, QZR_W("Length"),
                                    reinterpret_cast<PBYTE>(const_cast<WORD*>(&shortValue)),
                                    sizeof shortValue, 0),
            NTE_BAD_LEN);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  ASSERT_EQ(Finalize(key), ERROR_SUCCESS);
  std::string params, sign;
  ASSERT_TRUE(FindLoggedAttribute(LastCall("C_GenerateKeyPair"), CKA_EC_PARAMS, &params));
  EXPECT_EQ(params, std::string("\x06\x05\x2b\x81\x04\x00\x22", 7));
  // Here sign merely receives a value if one is found. The modulus size and encryption attributes
  // belong to the RSA templates and must be absent.
  EXPECT_FALSE(FindLoggedAttribute(LastCall("C_GenerateKeyPair"), CKA_MODULUS_BITS, &sign));
  EXPECT_FALSE(FindLoggedAttribute(LastCall("C_GenerateKeyPair"), CKA_ENCRYPT, &sign));
}

// Name clashes, the absent token, a failed generation and a token without the curve go
// as they go for RSA keys.
TEST_F(KeyCreationTest, AnEcKeyFailsAndIsRetriedAsAnRsaKey) {
  // The key already there is an RSA key called "key". Names are shared between algorithms, so an
  // ECDSA key cannot take it either.
  SetUpOneKey();
  NCRYPT_KEY_HANDLE key = 0x1234;
  EXPECT_EQ(Table()->CreatePersistedKey(Provider(), &key, QZR_W("ECDSA_P256"), QZR_W("key"), 0, 0),
            NTE_EXISTS);
  EXPECT_EQ(key, 0x1234u);

  ASSERT_EQ(Table()->CreatePersistedKey(Provider(), &key, QZR_W("ECDSA_P256"), QZR_W("new"), 0, 0),
            ERROR_SUCCESS);
  ASSERT_EQ(Control().FailCall("C_GenerateKeyPair", 1, CKR_DEVICE_MEMORY), CKR_OK);
  EXPECT_EQ(Finalize(key), NTE_TOKEN_KEYSET_STORAGE_FULL);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  // The same handle is finalized again after the injected failure, with no property set anew.
  ASSERT_EQ(Finalize(key), ERROR_SUCCESS);
  EXPECT_EQ(LastCall("C_GenerateKeyPair").mechanism, CKM_EC_KEY_PAIR_GEN);
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);

  // A token whose generation stops at P-384 says so of P-521.
  const CK_MECHANISM_INFO upToP384 = {256, 384, CKF_GENERATE_KEY_PAIR | CKF_EC_F_P |
                                                    CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS};
  // The token now declares a range of 256 to 384 bits for this mechanism, and 521 lies above it.
  ASSERT_EQ(Control().SetMechanism(1, CKM_EC_KEY_PAIR_GEN, &upToP384), CKR_OK);
  ASSERT_EQ(Table()->CreatePersistedKey(Provider(), &key, QZR_W("ECDSA_P521"), QZR_W("big"), 0, 0),
            ERROR_SUCCESS);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  EXPECT_EQ(Finalize(key), NTE_NOT_SUPPORTED);
  // The logged result shows that the generation was really asked for: the token refused the curve,
  // and the provider translated its answer.
  EXPECT_EQ(LastCall("C_GenerateKeyPair").result, CKR_CURVE_NOT_SUPPORTED);
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);

  ASSERT_EQ(Control().RemoveToken(1), CKR_OK);
  // Creating the handle still works with the token removed, because it is needed at FinalizeKey
  // and not before.
  ASSERT_EQ(Table()->CreatePersistedKey(Provider(), &key, QZR_W("ECDSA_P256"), QZR_W("away"), 0, 0),
            ERROR_SUCCESS);
  // The silent flag keeps a box from opening. The call is repeated until the provider has noticed
  // that the token is gone.
  EXPECT_TRUE(WaitUntil([&] { return Finalize(key, NCRYPT_SILENT_FLAG) == NTE_SILENT_CONTEXT; }));
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
}

// A client sets the pending values of a handle (length, usage, window) on one thread
// while another finalizes it: FinalizeKey reads them and clears them, the setter takes no
// lock, and the generation still gets what was set. (Under ThreadSanitizer an unguarded
// pending value is a reported race, and the run fails.)
TEST_F(KeyCreationTest, PendingValuesSetWhileAnotherThreadFinalizesTheHandle) {
  AddPinPadToken(1);
  RestartProvider();
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Create(QZR_W("set meanwhile"), &key), ERROR_SUCCESS);
  // Length and usage are set once before the threads start and later to the same values, so the
  // expected template is the same whoever runs first.
  ASSERT_EQ(SetDword(key, QZR_W("Length"), 1024), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, QZR_W("Key Usage"), NCRYPT_ALLOW_SIGNING_FLAG), ERROR_SUCCESS);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  std::atomic<bool> finalized{false};
  std::atomic<unsigned> refused{0}, rounds{0};
  std::thread setter([&] {
    // At least a few rounds after the finalizer has started, however the threads run.
    for (unsigned round = 0; !finalized || round < 8; ++round) {
      // A different number each round, used as a window handle without any window behind it; the
      // test stores the value and shows nothing.
      HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1000 + round));
      // The loop can run on after the finalization, so all three properties have to be accepted on
      // a finalized handle too; any refusal is counted.
      if (SetDword(key, QZR_W("Length"), 1024) != ERROR_SUCCESS) ++refused;
      if (SetDword(key, QZR_W("Key Usage"), NCRYPT_ALLOW_SIGNING_FLAG) != ERROR_SUCCESS) {
        ++refused;
      }
      if (Table()->SetKeyProperty(Provider(), key, QZR_W("HWND Handle"),
                                  reinterpret_cast<BYTE*>(&window), sizeof window,
                                  0) != ERROR_SUCCESS) {
        ++refused;
      }
      ++rounds;
    }
  });
  // An expectation and not an assertion: leaving the test here would destroy a running
  // std::thread, which ends the process.
  EXPECT_EQ(Finalize(key), ERROR_SUCCESS);
  // Set before the join, because the setter's loop waits for this flag.
  finalized = true;
  setter.join();
  EXPECT_EQ(refused, 0u) << "of " << rounds << " rounds";
  const QZR_LOG_ENTRY generate = LastCall("C_GenerateKeyPair");
  // The template has to carry 1024 bits and signing whatever the setter was doing at the moment
  // the pending values were read.
  ExpectTemplates(generate, "set meanwhile", 1024, true, false);
  DWORD length = 0;
  EXPECT_EQ(GetDwordProperty(key, QZR_W("Length"), &length), ERROR_SUCCESS);
  EXPECT_EQ(length, 1024u);
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
}

}  // namespace
