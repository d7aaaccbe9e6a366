#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/posix/testing.h"
#include "tests/operations/operations_fixture.h"

namespace {

class KeyCreationTest : public KeyOperationsTest {
 protected:
  SECURITY_STATUS Create(const WString& name, NCRYPT_KEY_HANDLE* key, DWORD flags = 0) {
    *key = 0;
    return Table()->CreatePersistedKey(Provider(), key, QZR_W("RSA"), name.c_str(), 0, flags);
  }
  SECURITY_STATUS Finalize(NCRYPT_KEY_HANDLE key, DWORD flags = 0) {
    return Table()->FinalizeKey(Provider(), key, flags);
  }

  struct Expected {
    CK_ATTRIBUTE_TYPE type;
    std::string value;
  };
  static std::string Flag(bool value) { return std::string(1, value ? '\x01' : '\x00'); }
  static std::string Number(CK_ULONG value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  }

  static void ExpectTemplate(const QZR_LOG_ATTRIBUTE* logged, CK_ULONG count,
                             const std::vector<Expected>& expected) {
    ASSERT_EQ(count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "attribute " << i << " type 0x" << std::hex
                                        << expected[i].type);
      EXPECT_EQ(logged[i].type, expected[i].type);
      ASSERT_EQ(logged[i].valueLen, expected[i].value.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(logged[i].value), logged[i].valueLen),
                expected[i].value);
    }
  }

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
  EXPECT_EQ(Sign(key, &padding, TestBytes(32), BCRYPT_PAD_PKCS1).status, NTE_PERM);
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
}

TEST_F(KeyCreationTest, LengthAndUsageSetBeforeFinalizeGoIntoTheTemplates) {
  struct Case {
    DWORD length;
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
  EXPECT_EQ(id, "Cl\xC3\xA9 \xE2\x82\xAC");
  // The token names the new key after its CKA_ID: a fresh provider opens it by name.
  RestartProvider();
  NCRYPT_KEY_HANDLE opened = 0;
  EXPECT_EQ(OpenKey(name, &opened), ERROR_SUCCESS);
}

TEST_F(KeyCreationTest, TakenNameIsRefusedAlsoWithTheOverwriteFlag) {
  SetUpOneKey();
  for (DWORD flags : {DWORD{0}, DWORD{NCRYPT_OVERWRITE_KEY_FLAG}}) {
    SCOPED_TRACE(flags);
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
  ASSERT_EQ(Module()->C_GetSessionInfo(LastCall("C_GenerateKeyPair").session, &info), CKR_OK);
  EXPECT_EQ(info.slotID, 2u);
}

TEST_F(KeyCreationTest, NoTokenWhenSilentIsASilentContextAndNoBox) {
  AddSlot(1);
  RestartProvider();
  if (qzr_testing::MessageBoxCanBeScripted()) qzr_testing::ScriptMessageBox({IDOK});
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Create(QZR_W("fresh"), &key), ERROR_SUCCESS);
  EXPECT_EQ(Finalize(key, NCRYPT_SILENT_FLAG), NTE_SILENT_CONTEXT);
  if (qzr_testing::MessageBoxCanBeScripted()) {
    EXPECT_TRUE(qzr_testing::ShownMessageBoxes().empty());
    qzr_testing::ResetMessageBox();
  }
  EXPECT_EQ(CountCalls("C_GenerateKeyPair"), 0u);
}

TEST_F(KeyCreationTest, CancelledTokenPromptIsCancelledByUser) {
  if (!qzr_testing::MessageBoxCanBeScripted()) {
    GTEST_SKIP() << "MessageBoxW cannot be answered by a script here";
  }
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
  InitPinPadToken(1);
  EXPECT_TRUE(WaitUntil([&] { return Finalize(key) == ERROR_SUCCESS; }));
  qzr_testing::ResetMessageBox();
}

TEST_F(KeyCreationTest, FailedGenerationLeavesTheHandleOnItsTokenForTheRetry) {
  AddPinPadToken(3);
  AddPinPadToken(4);
  RestartProvider();
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Create(QZR_W("fresh"), &key), ERROR_SUCCESS);
  ASSERT_EQ(Control().FailCall("C_GenerateKeyPair", 1, CKR_DEVICE_MEMORY), CKR_OK);
  EXPECT_EQ(Finalize(key), NTE_TOKEN_KEYSET_STORAGE_FULL);
  // The token of slot 3 goes; the retry stays with it rather than choosing slot 4.
  ASSERT_EQ(Control().RemoveToken(3), CKR_OK);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  ASSERT_TRUE(WaitUntil([&] { return Finalize(key) == SCARD_W_REMOVED_CARD; }));
  EXPECT_EQ(CountCalls("C_GenerateKeyPair"), 0u);
  ASSERT_EQ(Control().InsertToken(3), CKR_OK);
  ASSERT_TRUE(WaitUntil([&] { return Finalize(key) == ERROR_SUCCESS; }));
  CK_SESSION_INFO info = {};
  ASSERT_EQ(Module()->C_GetSessionInfo(LastCall("C_GenerateKeyPair").session, &info), CKR_OK);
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
    const WString name = meanwhile ? QZR_W("twin-during") : QZR_W("twin-after");
    NCRYPT_KEY_HANDLE first = 0, second = 0;
    ASSERT_EQ(Create(name, &first), ERROR_SUCCESS);
    ASSERT_EQ(Create(name, &second), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(first, QZR_W("Length"), 1024), ERROR_SUCCESS);
    ASSERT_EQ(Control().ClearLog(), CKR_OK);
    if (meanwhile) {
      ASSERT_EQ(Control().HoldCall("C_GenerateKeyPair", 1), CKR_OK);
      std::thread finalizer([&] { EXPECT_EQ(Finalize(first), ERROR_SUCCESS); });
      ASSERT_EQ(Control().WaitForHeldCall(10000), CKR_OK);
      EXPECT_EQ(Finalize(second), NTE_EXISTS);
      ASSERT_EQ(Control().ReleaseHeldCalls(), CKR_OK);
      finalizer.join();
    } else {
      ASSERT_EQ(Finalize(first), ERROR_SUCCESS);
      EXPECT_EQ(Finalize(second), NTE_EXISTS);
    }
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
  ASSERT_EQ(Control().HoldCall("C_GenerateKeyPair", 1), CKR_OK);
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
  EXPECT_TRUE((results[0] == ERROR_SUCCESS && results[1] == NTE_INVALID_HANDLE) ||
              (results[1] == ERROR_SUCCESS && results[0] == NTE_INVALID_HANDLE))
      << std::hex << results[0] << " " << results[1];
}

}  // namespace
