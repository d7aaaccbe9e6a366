// Signing, decryption and key generation log in when they need to, asking for a typed PIN
// through the PIN dialog. The PIN travels protected by CredProtectA, which Wine lacks.
#include <gtest/gtest.h>

#include "auth/credential_functions.h"
#include "auth/dialog_control.h"
#include "platform/posix/testing.h"
#include "tests/operations/operations_fixture.h"

namespace {

class LoginOnDemandTest : public KeyOperationsTest {
 protected:
  // A fatal failure in the base SetUp only returns from that function, so it is looked for here
  // before going on.
  void SetUp() override {
    KeyOperationsTest::SetUp();
    if (HasFatalFailure()) return;
    SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  }

  // Exporting the public key must not log in: the tests count prompts and logins from zero after
  // this call.
  void SetUpTypedPinKey() {
    SetUpOneKey(KeyImport(), true);
    m_publicKey = ExportedKey(Open(QZR_W("key")));
  }

  BCRYPT_PKCS1_PADDING_INFO m_padding{QZR_W("SHA256")};
  RsaPublicKey m_publicKey;
};

// The last argument of Sign, 0, makes the call a size query. The answer, 256 bytes, is the length
// of the key's modulus, so no private key operation and no PIN are needed.
TEST_F(LoginOnDemandTest, SignatureSizeQueryNeverPrompts) {
  SetUpTypedPinKey();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  const Outcome query = Sign(key, &m_padding, TestBytes(32), BCRYPT_PAD_PKCS1, 0);
  EXPECT_EQ(query.status, ERROR_SUCCESS);
  EXPECT_EQ(query.result, 256u);
  EXPECT_EQ(PromptCount(), 0u);
  EXPECT_EQ(CountCalls("C_Login"), 0u);
}

TEST_F(LoginOnDemandTest, FirstSignaturePromptsOnceAndLaterOnesDoNot) {
  SetUpTypedPinKey();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  const Bytes hash = TestBytes(32);
  // One PIN is queued for three signatures, so a second prompt would find no answer.
  QueuePin();
  for (int i = 0; i < 3; ++i) {
    const Outcome signed_ = Sign(key, &m_padding, hash, BCRYPT_PAD_PKCS1);
    ASSERT_EQ(signed_.status, ERROR_SUCCESS);
    EXPECT_TRUE(VerifyPkcs1Signature(m_publicKey, "SHA256", hash, signed_.output));
  }
  EXPECT_EQ(PromptCount(), 1u);
  EXPECT_EQ(CountCalls("C_Login"), 1u);
}

TEST_F(LoginOnDemandTest, LoginIsSilentOnlyWhenTheKeyWasOpenedSilent) {
  SetUpTypedPinKey();
  const Bytes hash = TestBytes(32);
  // The silent handle is tried first, while the token is not logged in. After any login these
  // calls would succeed and show nothing.
  const NCRYPT_KEY_HANDLE silentKey = Open(QZR_W("key"), NCRYPT_SILENT_FLAG);
  EXPECT_EQ(Sign(silentKey, &m_padding, hash, BCRYPT_PAD_PKCS1).status, NTE_UI_REQUIRED);
  EXPECT_EQ(Decrypt(silentKey, nullptr, TestBytes(256), BCRYPT_PAD_PKCS1).status,
            NTE_UI_REQUIRED);
  EXPECT_EQ(Decrypt(silentKey, nullptr, TestBytes(256), BCRYPT_PAD_PKCS1, 0).status,
            NTE_UI_REQUIRED);
  EXPECT_EQ(PromptCount(), 0u);
  EXPECT_EQ(CountCalls("C_Login"), 0u);

  // The flag of the call itself does not make the login silent.
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  QueuePin();
  // The handle was opened without the silent flag, and that decides: the prompt appears although
  // this call carries the flag.
  const Outcome signed_ = Sign(key, &m_padding, hash, BCRYPT_PAD_PKCS1 | NCRYPT_SILENT_FLAG);
  ASSERT_EQ(signed_.status, ERROR_SUCCESS);
  EXPECT_EQ(PromptCount(), 1u);
  EXPECT_TRUE(VerifyPkcs1Signature(m_publicKey, "SHA256", hash, signed_.output));
  // Logged in now: the silent key needs no PIN any more.
  EXPECT_EQ(Sign(silentKey, &m_padding, hash, BCRYPT_PAD_PKCS1).status, ERROR_SUCCESS);
  EXPECT_EQ(PromptCount(), 1u);
}

TEST_F(LoginOnDemandTest, DecryptionSizeQueryPrompts) {
  SetUpTypedPinKey();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  const Bytes message = TestBytes(20);
  QueuePin();
  // Unlike a signature, the length of the plaintext is known only after decrypting, so even the
  // size query needs the login. It answers the exact 20 bytes of the message, not the 256 of the
  // block.
  const Outcome query = Decrypt(key, nullptr, EncryptPkcs1(m_publicKey, message),
                                BCRYPT_PAD_PKCS1, 0);
  ASSERT_EQ(query.status, ERROR_SUCCESS);
  EXPECT_EQ(query.result, 20u);
  EXPECT_EQ(PromptCount(), 1u);
}

TEST_F(LoginOnDemandTest, CancelledPromptSignsAndDecryptsNothing) {
  SetUpTypedPinKey();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  QueueCancel();
  const Outcome refused = Sign(key, &m_padding, TestBytes(32), BCRYPT_PAD_PKCS1);
  EXPECT_EQ(refused.status, NTE_FAIL);
  // The needed size is reported although the signature failed, while the output buffer still holds
  // its 0xEE fill in all 256 bytes.
  EXPECT_EQ(refused.result, 256u);
  EXPECT_EQ(refused.output, Bytes(256, 0xEE));
  QueueCancel();
  EXPECT_EQ(Decrypt(key, nullptr, TestBytes(256), BCRYPT_PAD_PKCS1).status, NTE_FAIL);
  EXPECT_EQ(CountCalls("C_Sign"), 0u);
  EXPECT_EQ(CountCalls("C_Decrypt"), 0u);
  // A cancelled prompt is not remembered: the decryption asked again instead of failing at once.
  EXPECT_EQ(PromptCount(), 2u);
}

TEST_F(LoginOnDemandTest, CancelledLoginLeavesANewKeyOnItsTokenForTheRetry) {
  AddToken(3);
  AddToken(4);
  RestartProvider();
  // With an empty script a token prompt would be recorded, which the end of the test checks for.
  if (qzr_testing::MessageBoxCanBeScripted()) qzr_testing::ScriptMessageBox({});
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Table()->CreatePersistedKey(Provider(), &key, QZR_W("RSA"), QZR_W("fresh"), 0, 0),
            ERROR_SUCCESS);
  QueueCancel();
  // The cancelled login comes before the key pair is generated, and the handle stays usable: the
  // two calls below finalize the same one.
  EXPECT_EQ(Table()->FinalizeKey(Provider(), key, 0), NTE_FAIL);
  EXPECT_EQ(CountCalls("C_GenerateKeyPair"), 0u);
  // The token is chosen; silent now, only the PIN would need the user.
  EXPECT_EQ(Table()->FinalizeKey(Provider(), key, NCRYPT_SILENT_FLAG), NTE_UI_REQUIRED);
  // The silent attempt in between added no prompt, so the count is still that of the cancelled
  // one.
  EXPECT_EQ(PromptCount(), 1u);
  QueuePin();
  ASSERT_EQ(Table()->FinalizeKey(Provider(), key, 0), ERROR_SUCCESS);
  EXPECT_EQ(PromptCount(), 2u);
  CK_SESSION_INFO info = {};
  // The session that generated the key pair tells which token was used: slot 3, the first of the
  // two present, kept through the cancelled and the silent attempt.
  ASSERT_EQ(Module()->C_GetSessionInfo(LastCall("C_GenerateKeyPair").session, &info), CKR_OK);
  EXPECT_EQ(info.slotID, 3u);
  // No token prompt at any time: one was there from the start.
  if (qzr_testing::MessageBoxCanBeScripted()) {
    EXPECT_TRUE(qzr_testing::ShownMessageBoxes().empty());
    qzr_testing::ResetMessageBox();
  }
}

}  // namespace
