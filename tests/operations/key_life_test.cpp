// A key's whole life as a CNG client lives it: made on the token, opened again by a
// fresh provider, and used for every signature and decryption the provider offers, each
// result checked by the independent implementation with the exported public key.
#include <gtest/gtest.h>

#include <string>

#include "auth/credential_functions.h"
#include "tests/operations/operations_fixture.h"

namespace {

// On a token whose PIN is typed into the PIN dialog, and on one with a PIN pad.
class KeyLifeTest : public KeyOperationsTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool TypedPin() const { return GetParam(); }
  // What one login costs in prompts.
  size_t PromptsPerLogin() const { return TypedPin() ? 1 : 0; }
  void QueuePinIfTyped() {
    if (TypedPin()) QueuePin();
  }
};

INSTANTIATE_TEST_SUITE_P(Tokens, KeyLifeTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "TypedPin" : "PinPad";
                         });

TEST_P(KeyLifeTest, CreateOpenSignDecrypt) {
  if (TypedPin()) SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  if (TypedPin()) {
    AddToken(1);
  } else {
    AddPinPadToken(1);
  }
  RestartProvider();

  // Made, with "Length" 2048 and every usage, then generated after a PIN prompt.
  NCRYPT_KEY_HANDLE created = 0;
  ASSERT_EQ(Table()->CreatePersistedKey(Provider(), &created, QZR_W("RSA"), QZR_W("life"), 0, 0),
            ERROR_SUCCESS);
  ASSERT_EQ(SetDword(created, QZR_W("Length"), 2048), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(created, QZR_W("Key Usage"), 7), ERROR_SUCCESS);
  QueuePinIfTyped();
  ASSERT_EQ(Table()->FinalizeKey(Provider(), created, 0), ERROR_SUCCESS);
  EXPECT_EQ(PromptCount(), PromptsPerLogin());
  EXPECT_EQ(FreeKey(created), ERROR_SUCCESS);

  // A fresh provider finds it by name; its session is not logged in yet.
  RestartProvider();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("life"));
  RsaPublicKey publicKey;
  ASSERT_TRUE(ParseRsaPublicBlob(Export(key), &publicKey));
  ASSERT_EQ(publicKey.modulus.size(), 256u);
  DWORD usage = 0;
  ASSERT_EQ(GetDwordProperty(key, QZR_W("Key Usage"), &usage), ERROR_SUCCESS);
  EXPECT_EQ(usage, 3u);

  struct SignCase {
    const WCHAR* algorithm;
    const char* checkerName;
    size_t hashLength;
  };
  const SignCase signCases[] = {
      {QZR_W("SHA1"), "SHA1", 20},     {QZR_W("SHA256"), "SHA256", 32},
      {QZR_W("SHA384"), "SHA384", 48}, {QZR_W("SHA512"), "SHA512", 64},
      {nullptr, "", 36},
  };
  QueuePinIfTyped();
  for (const SignCase& c : signCases) {
    SCOPED_TRACE(c.checkerName);
    const Bytes hash = TestBytes(c.hashLength, 40);
    BCRYPT_PKCS1_PADDING_INFO padding{c.algorithm};
    const Outcome signed_ = Sign(key, &padding, hash, BCRYPT_PAD_PKCS1);
    ASSERT_EQ(signed_.status, ERROR_SUCCESS);
    ASSERT_EQ(signed_.result, 256u);
    EXPECT_TRUE(VerifyPkcs1Signature(publicKey, c.checkerName, hash, signed_.output));
  }
  // The first signature logged in; the others found the session logged in.
  EXPECT_EQ(PromptCount(), 2 * PromptsPerLogin());

  const std::string text = "a session key, wrapped";
  const Bytes message(text.begin(), text.end());
  struct OaepCase {
    const WCHAR* algorithm;
    const char* checkerName;
  };
  const OaepCase oaepCases[] = {{QZR_W("SHA1"), "SHA1"},
                                {QZR_W("SHA256"), "SHA256"},
                                {QZR_W("SHA384"), "SHA384"},
                                {QZR_W("SHA512"), "SHA512"}};
  for (const OaepCase& c : oaepCases) {
    for (const std::string label : {"", "life label"}) {
      SCOPED_TRACE(std::string(c.checkerName) + " label '" + label + "'");
      Bytes labelBytes(label.begin(), label.end());
      const Bytes ciphertext = EncryptOaep(publicKey, c.checkerName, labelBytes, message);
      BCRYPT_OAEP_PADDING_INFO padding{c.algorithm, labelBytes.empty() ? nullptr : labelBytes.data(),
                                       static_cast<ULONG>(labelBytes.size())};
      const Outcome decrypted = Decrypt(key, &padding, ciphertext, BCRYPT_PAD_OAEP);
      ASSERT_EQ(decrypted.status, ERROR_SUCCESS);
      EXPECT_EQ(decrypted.Written(), message);
    }
  }
  const Outcome pkcs1 = Decrypt(key, nullptr, EncryptPkcs1(publicKey, message), BCRYPT_PAD_PKCS1);
  ASSERT_EQ(pkcs1.status, ERROR_SUCCESS);
  EXPECT_EQ(pkcs1.Written(), message);

  // Raw operations both ways.
  Bytes block = TestBytes(256, 41);
  block[0] = 0x00;
  const Outcome rawSigned = Sign(key, nullptr, block, BCRYPT_PAD_NONE);
  ASSERT_EQ(rawSigned.status, ERROR_SUCCESS);
  EXPECT_EQ(RawPublicOperation(publicKey, rawSigned.output), block);
  const Outcome rawDecrypted =
      Decrypt(key, nullptr, RawPublicOperation(publicKey, block), BCRYPT_PAD_NONE);
  ASSERT_EQ(rawDecrypted.status, ERROR_SUCCESS);
  EXPECT_EQ(rawDecrypted.output, block);
  EXPECT_EQ(PromptCount(), 2 * PromptsPerLogin());
  EXPECT_EQ(CountCalls("C_Login"), 2u);
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
}

// Two key pairs of one name on a token, made from different RSA keys: a handle of that
// name exports, signs and decrypts with one and the same key pair.
class TwinKeysTest : public KeyOperationsTest {};

TEST_F(TwinKeysTest, OneHandleExportsSignsAndDecryptsWithOneKeyPair) {
  AddPinPadToken(1);
  for (int keyIndex : {0, 1}) {
    KeyImport twin;
    twin.file = TestRsaKey(keyIndex).name;
    twin.id = "twin" + std::to_string(keyIndex);
    twin.containerName = "twin";
    ImportKey(1, twin);
  }
  RestartProvider();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("twin"));
  const RsaPublicKey publicKey = ExportedKey(key);
  ASSERT_EQ(publicKey.modulus.size(), 256u);

  BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
  const Bytes hash = TestBytes(32);
  const Outcome signed_ = Sign(key, &padding, hash, BCRYPT_PAD_PKCS1);
  ASSERT_EQ(signed_.status, ERROR_SUCCESS);
  EXPECT_TRUE(VerifyPkcs1Signature(publicKey, "SHA256", hash, signed_.Written()))
      << "signed with another key than the one exported";

  const Bytes message = TestBytes(20, 7);
  const Outcome decrypted =
      Decrypt(key, nullptr, EncryptPkcs1(publicKey, message), BCRYPT_PAD_PKCS1);
  ASSERT_EQ(decrypted.status, ERROR_SUCCESS);
  EXPECT_EQ(decrypted.Written(), message);
  // The handle's "Length" and export come from that pair too, after the operations.
  DWORD length = 0;
  ASSERT_EQ(GetDwordProperty(key, QZR_W("Length"), &length), ERROR_SUCCESS);
  EXPECT_EQ(length, 2048u);
  EXPECT_EQ(ExportedKey(key).modulus, publicKey.modulus);
}

}  // namespace
