/*
 * Runs the provider's Decrypt against a PKCS #11 token under test control and checks both what the
 * caller gets and which token calls were made. Typically a test encrypts the message with the
 * public key exported in SetUp, decrypts it through the key handle and compares. Control() clears
 * the call log and injects failures; the log then shows mechanism, parameters and order. After
 * size queries and short buffers, a second decryption shows that no operation stayed active on the
 * session.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/operations/operations_fixture.h"

namespace {

const char kMessage[] = "qzr test message for decryption";

class DecryptTest : public KeyOperationsTest {
 protected:
  void SetUp() override {
    KeyOperationsTest::SetUp();
    // An ASSERT that fails in the base SetUp only leaves that function, so the failure has to be
    // checked here before a key is made.
    if (HasFatalFailure()) return;
    SetUpOneKey();
    m_key = Open(QZR_W("key"));
    m_publicKey = ExportedKey(m_key);
    ASSERT_EQ(m_publicKey.modulus.size(), 256u);
  }

  // sizeof counts the terminating zero, so one is taken off, which leaves 31 bytes.
  static Bytes Message() { return Bytes(kMessage, kMessage + sizeof kMessage - 1); }

  // True if every byte from index from onwards is still 0xEE, the mark of output that nobody has
  // written. from must not exceed the size; an empty rest counts as untouched.
  bool AllUntouched(const Bytes& bytes, size_t from = 0) {
    return std::all_of(bytes.begin() + from, bytes.end(), [](uint8_t b) { return b == 0xEE; });
  }

  NCRYPT_KEY_HANDLE m_key = 0;
  RsaPublicKey m_publicKey;
};

// Ties the hash name a caller passes in the padding info to the name EncryptOaep takes and to the
// hash and MGF constants that C_DecryptInit must receive. In each row the MGF uses the same hash.
struct OaepCase {
  const WCHAR* algorithm;
  const char* checkerName;
  CK_MECHANISM_TYPE hash;
  CK_RSA_PKCS_MGF_TYPE mgf;
};
const OaepCase kOaepCases[] = {
    {QZR_W("SHA1"), "SHA1", CKM_SHA_1, CKG_MGF1_SHA1},
    {QZR_W("SHA256"), "SHA256", CKM_SHA256, CKG_MGF1_SHA256},
    {QZR_W("SHA384"), "SHA384", CKM_SHA384, CKG_MGF1_SHA384},
    {QZR_W("SHA512"), "SHA512", CKM_SHA512, CKG_MGF1_SHA512},
};

TEST_F(DecryptTest, OaepForEveryHashWithAndWithoutLabel) {
  for (const OaepCase& c : kOaepCases) {
    for (const std::string label : {"", "qzr label"}) {
      SCOPED_TRACE(std::string(c.checkerName) + " label '" + label + "'");
      Bytes labelBytes(label.begin(), label.end());
      const Bytes ciphertext = EncryptOaep(m_publicKey, c.checkerName, labelBytes, Message());
      ASSERT_EQ(ciphertext.size(), 256u);
      // No label is passed as a null pointer with length 0, not as a pointer to an empty buffer.
      BCRYPT_OAEP_PADDING_INFO padding{c.algorithm, labelBytes.empty() ? nullptr : labelBytes.data(),
                                       static_cast<ULONG>(labelBytes.size())};
      ASSERT_EQ(Control().ClearLog(), CKR_OK);
      const Outcome decrypted = Decrypt(m_key, &padding, ciphertext, BCRYPT_PAD_OAEP);
      ASSERT_EQ(decrypted.status, ERROR_SUCCESS);
      EXPECT_EQ(decrypted.Written(), Message());

      const QZR_LOG_ENTRY init = LastCall("C_DecryptInit");
      EXPECT_EQ(init.mechanism, CKM_RSA_PKCS_OAEP);
      // Stops here if no OAEP parameters were logged, since the checks below read them.
      ASSERT_TRUE(init.hasOaepParameters);
      EXPECT_EQ(init.mechanismParameterLen, sizeof(CK_RSA_PKCS_OAEP_PARAMS));
      EXPECT_EQ(init.oaep.hashAlg, c.hash);
      EXPECT_EQ(init.oaep.mgf, c.mgf);
      EXPECT_EQ(init.oaep.source, 0u);
      ASSERT_EQ(init.oaep.ulSourceDataLen, labelBytes.size());
      if (!labelBytes.empty()) {
        const auto* logged = static_cast<const uint8_t*>(init.oaep.pSourceData);
        EXPECT_EQ(Bytes(logged, logged + labelBytes.size()), labelBytes);
      }
    }
  }
}

// These ciphertexts come from files, so the result does not depend on EncryptOaep or EncryptPkcs1.
// They hold the text of kMessage: changing that text or the test key means making them again.
TEST_F(DecryptTest, CiphertextsOpensslMadeWhenTheTestDataWasMade) {
  struct Case {
    const char* file;
    const WCHAR* algorithm;  // null: PKCS #1
    bool withLabel;
  };
  const Case cases[] = {
      {"pkcs1_encrypted.bin", nullptr, false},
      {"oaep_sha1_mgf_sha1.bin", QZR_W("SHA1"), false},
      {"oaep_sha1_mgf_sha1_label.bin", QZR_W("SHA1"), true},
      {"oaep_sha256_mgf_sha256.bin", QZR_W("SHA256"), false},
      {"oaep_sha256_mgf_sha256_label.bin", QZR_W("SHA256"), true},
      {"oaep_sha384_mgf_sha384.bin", QZR_W("SHA384"), false},
      {"oaep_sha384_mgf_sha384_label.bin", QZR_W("SHA384"), true},
      {"oaep_sha512_mgf_sha512.bin", QZR_W("SHA512"), false},
      {"oaep_sha512_mgf_sha512_label.bin", QZR_W("SHA512"), true},
  };
  UCHAR label[] = {'q', 'z', 'r', ' ', 'l', 'a', 'b', 'e', 'l'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes ciphertext = ReadTestData(std::string("vectors/") + c.file);
    BCRYPT_OAEP_PADDING_INFO oaep{c.algorithm, c.withLabel ? label : nullptr,
                                  c.withLabel ? static_cast<ULONG>(sizeof label) : 0u};
    const Outcome decrypted = c.algorithm
                                  ? Decrypt(m_key, &oaep, ciphertext, BCRYPT_PAD_OAEP)
                                  : Decrypt(m_key, nullptr, ciphertext, BCRYPT_PAD_PKCS1);
    ASSERT_EQ(decrypted.status, ERROR_SUCCESS);
    EXPECT_EQ(decrypted.Written(), Message());
  }
}

TEST_F(DecryptTest, Pkcs1WithAndWithoutTheFlag) {
  const Bytes ciphertext = EncryptPkcs1(m_publicKey, Message());
  for (DWORD flags : {DWORD{BCRYPT_PAD_PKCS1}, DWORD{0}}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(Control().ClearLog(), CKR_OK);
    const Outcome decrypted = Decrypt(m_key, nullptr, ciphertext, flags);
    ASSERT_EQ(decrypted.status, ERROR_SUCCESS);
    // 31 bytes into 256 of room: 31 reported, 31 written.
    EXPECT_EQ(decrypted.result, Message().size());
    EXPECT_EQ(decrypted.Written(), Message());
    EXPECT_TRUE(AllUntouched(decrypted.output, Message().size()));
    EXPECT_EQ(LastCall("C_DecryptInit").mechanism, CKM_RSA_PKCS);
  }
}

TEST_F(DecryptTest, RawDecryptionGivesTheWholeBlock) {
  Bytes block = TestBytes(256, 9);
  // RSA works on numbers below the modulus. With a zero first byte the block is below any 256-byte
  // modulus whose first byte is not zero, so it comes back unchanged. The zero must come back too,
  // which makes the result 256 bytes.
  block[0] = 0x00;
  const Bytes ciphertext = RawPublicOperation(m_publicKey, block);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  const Outcome decrypted = Decrypt(m_key, nullptr, ciphertext, BCRYPT_PAD_NONE);
  ASSERT_EQ(decrypted.status, ERROR_SUCCESS);
  EXPECT_EQ(decrypted.result, 256u);
  EXPECT_EQ(decrypted.output, block);
  EXPECT_EQ(LastCall("C_DecryptInit").mechanism, CKM_RSA_X_509);
}

TEST_F(DecryptTest, InputMustBeExactlyTheKeySize) {
  RestartProvider();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  // Cleared after Open, so that token calls made while opening the key do not count in the check
  // at the end.
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  for (size_t length : {255u, 257u, 1u, 512u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Decrypt(key, nullptr, TestBytes(length), BCRYPT_PAD_PKCS1).status,
              NTE_INVALID_PARAMETER);
    // Room 0 makes this a size query, which has to refuse the same lengths.
    EXPECT_EQ(Decrypt(key, nullptr, TestBytes(length), BCRYPT_PAD_PKCS1, 0).status,
              NTE_INVALID_PARAMETER);
  }
  // Refused before any login or token call.
  EXPECT_EQ(Control().GetLogCount(), 0u);
}

TEST_F(DecryptTest, SizeQueryAsksTheTokenAndEndsTheOperation) {
  const Bytes ciphertext = EncryptPkcs1(m_publicKey, Message());
  for (bool nullOutput : {true, false}) {
    SCOPED_TRACE(nullOutput ? "null output" : "output length 0");
    ASSERT_EQ(Control().ClearLog(), CKR_OK);
    DWORD result = 0;
    BYTE room[1] = {0xEE};
    // Called through the table to tell a null output pointer from a real one with length 0; both
    // are size queries. The answer is the true message length, 31, and not the key size of 256.
    EXPECT_EQ(Table()->Decrypt(Provider(), m_key, const_cast<BYTE*>(ciphertext.data()), 256,
                               nullptr, nullOutput ? nullptr : room, 0, &result,
                               BCRYPT_PAD_PKCS1),
              ERROR_SUCCESS);
    EXPECT_EQ(result, Message().size());
    EXPECT_EQ(room[0], 0xEE);
    const size_t init = IndexOf("C_DecryptInit");
    const size_t query = IndexOf("C_Decrypt", init + 1);
    // In PKCS #11 a C_Decrypt that only asks for the length leaves the operation active. Unless
    // the provider ends it, the next C_DecryptInit on the session is refused.
    const size_t final = IndexOf("C_DecryptFinal", query + 1);
    ASSERT_NE(final, std::string::npos);
    EXPECT_EQ(Log()[query].nullArguments & 0x2, 0x2u);  // no output buffer
    // Nothing left active: the real decryption on the same session starts.
    const Outcome decrypted = Decrypt(m_key, nullptr, ciphertext, BCRYPT_PAD_PKCS1);
    ASSERT_EQ(decrypted.status, ERROR_SUCCESS);
    EXPECT_EQ(decrypted.Written(), Message());
  }
}

TEST_F(DecryptTest, SizeQueryLogsIn) {
  RestartProvider();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  const Bytes ciphertext = EncryptPkcs1(m_publicKey, Message());
  const Outcome query = Decrypt(key, nullptr, ciphertext, BCRYPT_PAD_PKCS1, 0);
  ASSERT_EQ(query.status, ERROR_SUCCESS);
  EXPECT_EQ(query.result, Message().size());
  // The message length is known only after decrypting with the private key, so the query itself
  // must log in first.
  EXPECT_LT(IndexOf("C_Login"), IndexOf("C_DecryptInit"));
}

TEST_F(DecryptTest, SizeQueryTheTokenRefusesIsBadData) {
  const Bytes ciphertext = EncryptPkcs1(m_publicKey, Message());
  // CheckCkRv turns CKR_MECHANISM_INVALID (0x70) into NTE_FAIL, but a failed size query reports
  // NTE_BAD_DATA and length 0.
  ASSERT_EQ(Control().FailCall("C_DecryptInit", 1, CKR_MECHANISM_INVALID), CKR_OK);
  Outcome query = Decrypt(m_key, nullptr, ciphertext, BCRYPT_PAD_PKCS1, 0);
  EXPECT_EQ(query.status, NTE_BAD_DATA);
  EXPECT_EQ(query.result, 0u);
  // Ciphertext the token cannot open: its length query fails too.
  query = Decrypt(m_key, nullptr, TestBytes(256, 3), BCRYPT_PAD_PKCS1, 0);
  EXPECT_EQ(query.status, NTE_BAD_DATA);
  EXPECT_EQ(query.result, 0u);
}

TEST_F(DecryptTest, TooLittleRoomFailsAndTheNextDecryptionOnTheSessionSucceeds) {
  const Bytes ciphertext = EncryptPkcs1(m_publicKey, Message());
  struct Case {
    const char* what;
    DWORD room;
    bool injected;
  };
  const Case cases[] = {{"10 bytes of room", 10, false}, {"injected", 256, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.injected) {
      ASSERT_EQ(Control().FailCall("C_Decrypt", 1, CKR_BUFFER_TOO_SMALL), CKR_OK);
    }
    const Outcome refused = Decrypt(m_key, nullptr, ciphertext, BCRYPT_PAD_PKCS1, c.room);
    // CKR_BUFFER_TOO_SMALL (0x150) translates to NTE_FAIL. The reported length is the room given,
    // 10 or 256, and not the 31 bytes needed.
    EXPECT_EQ(refused.status, NTE_FAIL);
    EXPECT_EQ(refused.result, c.room);
    EXPECT_TRUE(AllUntouched(refused.output));

    // PKCS #11 keeps an operation active after CKR_BUFFER_TOO_SMALL, so this succeeds only if the
    // provider has ended it.
    const Outcome decrypted = Decrypt(m_key, nullptr, ciphertext, BCRYPT_PAD_PKCS1);
    ASSERT_EQ(decrypted.status, ERROR_SUCCESS);
    EXPECT_EQ(decrypted.Written(), Message());
  }
}

TEST_F(DecryptTest, TokenRefusalsAreTranslated) {
  // Not a PKCS #1 block under this key.
  Outcome refused = Decrypt(m_key, nullptr, RawPublicOperation(m_publicKey, TestBytes(256, 5)),
                            BCRYPT_PAD_PKCS1);
  EXPECT_EQ(refused.status, NTE_BAD_DATA);
  EXPECT_EQ(refused.result, 256u);
  EXPECT_TRUE(AllUntouched(refused.output));
  // OAEP with the wrong label.
  UCHAR label[] = {'x'};
  BCRYPT_OAEP_PADDING_INFO padding{QZR_W("SHA256"), label, 1};
  const Bytes ciphertext = EncryptOaep(m_publicKey, "SHA256", Bytes(), Message());
  EXPECT_EQ(Decrypt(m_key, &padding, ciphertext, BCRYPT_PAD_OAEP).status, NTE_BAD_DATA);
  // CKR_ENCRYPTED_DATA_LEN_RANGE (0x41) translates to NTE_BAD_LEN. The ciphertext is still the
  // OAEP one, which does not matter because the injected error answers the call.
  ASSERT_EQ(Control().FailCall("C_Decrypt", 1, CKR_ENCRYPTED_DATA_LEN_RANGE), CKR_OK);
  EXPECT_EQ(Decrypt(m_key, nullptr, ciphertext, BCRYPT_PAD_PKCS1).status, NTE_BAD_LEN);
}

TEST_F(DecryptTest, OaepWithoutPaddingInformationReachesNoToken) {
  RestartProvider();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  const Bytes ciphertext = TestBytes(256);
  EXPECT_EQ(Decrypt(key, nullptr, ciphertext, BCRYPT_PAD_OAEP).status, NTE_INVALID_PARAMETER);
  EXPECT_EQ(Decrypt(key, nullptr, ciphertext, BCRYPT_PAD_OAEP, 0).status, NTE_INVALID_PARAMETER);
  EXPECT_EQ(Control().GetLogCount(), 0u);
}

TEST_F(DecryptTest, KeyWithoutDecryptPermissionIsRefused) {
  // Starts over, so that the key opened below is the one without decrypt permission; m_key from
  // SetUp is not used here.
  ASSERT_EQ(Control().Reset(), CKR_OK);
  KeyImport keyImport;
  keyImport.decrypt = false;
  SetUpOneKey(keyImport);
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  // 256 bytes satisfy the size check, so the permission alone causes the refusal, for the
  // decryption and the size query alike.
  EXPECT_EQ(Decrypt(key, nullptr, TestBytes(256), BCRYPT_PAD_PKCS1).status, NTE_PERM);
  EXPECT_EQ(Decrypt(key, nullptr, TestBytes(256), BCRYPT_PAD_PKCS1, 0).status, NTE_PERM);
  EXPECT_EQ(Control().GetLogCount(), 0u);
}

}  // namespace
