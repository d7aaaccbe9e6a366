/*
 * Checks signing through the provider's function table from both ends: the independent checker
 * verifies results with the exported public key, and the token's call log shows what the token was
 * given, or that it was not called. SetUp opens one key for the tests; those that need a fresh
 * provider or a key with other permissions rebuild that state and open the key again. The log is
 * cleared before the step it is to judge, because opening a key or an earlier signature may have
 * left calls in it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/operations/operations_fixture.h"

namespace {

class SignHashTest : public KeyOperationsTest {
 protected:
  void SetUp() override {
    KeyOperationsTest::SetUp();
    // A fatal assertion ends only the function it stands in, so the base set-up's failure has to
    // be asked for here.
    if (HasFatalFailure()) return;
    SetUpOneKey();
    m_key = Open(QZR_W("key"));
    m_publicKey = ExportedKey(m_key);
    ASSERT_EQ(m_publicKey.modulus.size(), 256u);
  }

  // True when each byte from the given position on still holds 0xEE, the mark of an unwritten
  // output byte. An empty range counts as untouched, and from must not exceed the size.
  bool AllUntouched(const Bytes& bytes, size_t from = 0) {
    return std::all_of(bytes.begin() + from, bytes.end(), [](uint8_t b) { return b == 0xEE; });
  }

  NCRYPT_KEY_HANDLE m_key = 0;
  RsaPublicKey m_publicKey;
};

TEST_F(SignHashTest, Pkcs1SignaturesVerifyForEveryHashAndForABareHash) {
  struct Case {
    const WCHAR* algorithm;
    const char* checkerName;
    size_t hashLength;
    size_t signedLength;  // what C_Sign is given: the DigestInfo, or the bare hash
  };
  // A DigestInfo puts 15 bytes before a SHA-1 hash and 19 before the SHA-2 ones: 15 + 20 = 35, 19
  // + 32 = 51. With no algorithm named nothing is added, so 36 stays 36.
  const Case cases[] = {
      {QZR_W("SHA1"), "SHA1", 20, 35},       {QZR_W("SHA256"), "SHA256", 32, 51},
      {QZR_W("SHA384"), "SHA384", 48, 67},   {QZR_W("SHA512"), "SHA512", 64, 83},
      {nullptr, "", 36, 36},  // the MD5+SHA1 form of TLS clients
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checkerName);
    const Bytes hash = TestBytes(c.hashLength, static_cast<uint8_t>(c.hashLength));
    BCRYPT_PKCS1_PADDING_INFO padding{c.algorithm};
    ASSERT_EQ(Control().ClearLog(), CKR_OK);
    const Outcome signed_ = Sign(m_key, &padding, hash, BCRYPT_PAD_PKCS1);
    ASSERT_EQ(signed_.status, ERROR_SUCCESS);
    ASSERT_EQ(signed_.result, 256u);
    EXPECT_TRUE(VerifyPkcs1Signature(m_publicKey, c.checkerName, hash, signed_.output));
    const QZR_LOG_ENTRY sign = LastCall("C_Sign");
    EXPECT_EQ(sign.dataLen, c.signedLength);
    EXPECT_EQ(LastCall("C_SignInit").mechanism, CKM_RSA_PKCS);
  }
}

TEST_F(SignHashTest, WithoutPaddingInformationTheHashIsSignedAsItCame) {
  const Bytes hash = TestBytes(32);
  for (DWORD flags : {DWORD{0}, DWORD{BCRYPT_PAD_PKCS1}}) {
    SCOPED_TRACE(flags);
    const Outcome signed_ = Sign(m_key, nullptr, hash, flags);
    ASSERT_EQ(signed_.status, ERROR_SUCCESS);
    EXPECT_TRUE(VerifyPkcs1Signature(m_publicKey, "", hash, signed_.output));
    // The block holds the bare 32 bytes without a DigestInfo, so reading it as a SHA-256 signature
    // must fail.
    EXPECT_FALSE(VerifyPkcs1Signature(m_publicKey, "SHA256", hash, signed_.output));
  }
}

TEST_F(SignHashTest, RawSignatureIsThePrivateOperationOnTheBlock) {
  Bytes block = TestBytes(256, 7);
  block[0] = 0x00;  // below the modulus
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  const Outcome signed_ = Sign(m_key, nullptr, block, BCRYPT_PAD_NONE);
  ASSERT_EQ(signed_.status, ERROR_SUCCESS);
  ASSERT_EQ(signed_.result, 256u);
  EXPECT_EQ(RawPublicOperation(m_publicKey, signed_.output), block);
  EXPECT_EQ(LastCall("C_SignInit").mechanism, CKM_RSA_X_509);
}

TEST_F(SignHashTest, SizeQueryAnswersTheKeySizeWithoutLoginOrTokenWork) {
  // A fresh provider: the session is not logged in.
  RestartProvider();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
  // Two forms of the size query: a buffer with room 0, and no buffer with room 256.
  for (DWORD room : {0u, 256u}) {
    SCOPED_TRACE(room);
    DWORD result = 0;
    BYTE signature[1];
    EXPECT_EQ(Table()->SignHash(Provider(), key, &padding, signature, 1,
                                room ? nullptr : signature, room, &result, BCRYPT_PAD_PKCS1),
              ERROR_SUCCESS);
    EXPECT_EQ(result, 256u);
  }
  // The log was cleared after the key was opened, so zero entries means the size came without any
  // token call.
  EXPECT_EQ(Control().GetLogCount(), 0u);
}

TEST_F(SignHashTest, MoreRoomThanNeededGetsTheSignatureOnly) {
  BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
  const Bytes hash = TestBytes(32);
  const Outcome signed_ = Sign(m_key, &padding, hash, BCRYPT_PAD_PKCS1, 512);
  ASSERT_EQ(signed_.status, ERROR_SUCCESS);
  EXPECT_EQ(signed_.result, 256u);
  EXPECT_TRUE(VerifyPkcs1Signature(m_publicKey, "SHA256", hash, signed_.Written()));
  EXPECT_TRUE(AllUntouched(signed_.output, 256));
}

TEST_F(SignHashTest, TooLittleRoomFailsAndTheNextSignatureOnTheSessionSucceeds) {
  BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
  const Bytes hash = TestBytes(32);
  struct Case {
    const char* what;
    DWORD room;
    bool injected;
  };
  // The token's own answer to a short buffer, and the same answer made up by it.
  const Case cases[] = {{"100 bytes of room", 100, false}, {"injected", 256, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.injected) {
      ASSERT_EQ(Control().FailCall("C_Sign", 1, CKR_BUFFER_TOO_SMALL), CKR_OK);
    }
    const Outcome refused = Sign(m_key, &padding, hash, BCRYPT_PAD_PKCS1, c.room);
    EXPECT_EQ(refused.status, NTE_FAIL);
    EXPECT_EQ(refused.result, c.room);  // the caller's length comes back
    EXPECT_TRUE(AllUntouched(refused.output));

    ASSERT_EQ(Control().ClearLog(), CKR_OK);
    const Outcome signed_ = Sign(m_key, &padding, hash, BCRYPT_PAD_PKCS1);
    ASSERT_EQ(signed_.status, ERROR_SUCCESS);
    EXPECT_TRUE(VerifyPkcs1Signature(m_publicKey, "SHA256", hash, signed_.output));
    // PKCS #11 keeps a signing operation open after CKR_BUFFER_TOO_SMALL, and a new C_SignInit on
    // that session would then be refused; CKR_OK shows the operation had been ended.
    EXPECT_EQ(LastCall("C_SignInit").result, CKR_OK);
  }
}

TEST_F(SignHashTest, PaddingChoicesThatCannotBeSigned) {
  const Bytes hash = TestBytes(32);
  BCRYPT_PKCS1_PADDING_INFO unknown{QZR_W("MD4")};
  EXPECT_EQ(Sign(m_key, &unknown, hash, BCRYPT_PAD_PKCS1).status, NTE_INTERNAL_ERROR);
  // The algorithm name is matched with its case, so sha256 is as unknown as MD4.
  BCRYPT_PKCS1_PADDING_INFO lowerCase{QZR_W("sha256")};
  EXPECT_EQ(Sign(m_key, &lowerCase, hash, BCRYPT_PAD_PKCS1).status, NTE_INTERNAL_ERROR);

  // OAEP without its padding information: nothing is read, nothing reaches the token.
  RestartProvider();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  EXPECT_EQ(Sign(key, nullptr, hash, BCRYPT_PAD_OAEP).status, NTE_INVALID_PARAMETER);
  EXPECT_EQ(Control().GetLogCount(), 0u);
}

TEST_F(SignHashTest, KeyWithoutSignPermissionIsRefusedBeforeAnything) {
  // SetUp made a key under this name that may sign, so the token is reset before the one without
  // permission goes in.
  ASSERT_EQ(Control().Reset(), CKR_OK);
  KeyImport keyImport;
  keyImport.sign = false;
  SetUpOneKey(keyImport);
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
  EXPECT_EQ(Sign(key, &padding, TestBytes(32), BCRYPT_PAD_PKCS1).status, NTE_PERM);
  // Room 0 makes this a size query; it is refused too, so the permission is judged before the size
  // is answered.
  EXPECT_EQ(Sign(key, &padding, TestBytes(32), BCRYPT_PAD_PKCS1, 0).status, NTE_PERM);
  EXPECT_EQ(Control().GetLogCount(), 0u);
}

// An error is placed first in C_SignInit, then in C_Sign, and each must come back translated. The
// last case needs none placed: even without a DigestInfo, 250 + 11 = 261 bytes exceed the 256 of
// the modulus.
TEST_F(SignHashTest, TokenRefusalIsTranslated) {
  BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
  ASSERT_EQ(Control().FailCall("C_SignInit", 1, CKR_KEY_HANDLE_INVALID), CKR_OK);
  const Outcome refused = Sign(m_key, &padding, TestBytes(32), BCRYPT_PAD_PKCS1);
  EXPECT_EQ(refused.status, NTE_FAIL);
  EXPECT_TRUE(AllUntouched(refused.output));
  ASSERT_EQ(Control().FailCall("C_Sign", 1, CKR_DEVICE_REMOVED), CKR_OK);
  EXPECT_EQ(Sign(m_key, &padding, TestBytes(32), BCRYPT_PAD_PKCS1).status, SCARD_W_REMOVED_CARD);
  // A hash too long for the key is the token's to refuse.
  EXPECT_EQ(Sign(m_key, &padding, TestBytes(250), BCRYPT_PAD_PKCS1).status, NTE_FAIL);
}

}  // namespace
