// RSA-PSS signatures: made by the token's own PSS mechanism where it lists one for
// signing, else encoded by the provider and signed with the token's raw RSA operation.
// Every signature is checked by the independent RSA implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/operations/operations_fixture.h"

namespace {

enum class Route { kToken, kRaw };

struct PssHash {
  const WCHAR* name;
  const char* checkerName;
  DWORD length;
  CK_MECHANISM_TYPE mechanism;
  CK_RSA_PKCS_MGF_TYPE mgf;
};

const PssHash kHashes[] = {
    {QZR_W("SHA1"), "SHA1", 20, CKM_SHA_1, CKG_MGF1_SHA1},
    {QZR_W("SHA256"), "SHA256", 32, CKM_SHA256, CKG_MGF1_SHA256},
    {QZR_W("SHA384"), "SHA384", 48, CKM_SHA384, CKG_MGF1_SHA384},
    {QZR_W("SHA512"), "SHA512", 64, CKM_SHA512, CKG_MGF1_SHA512},
};

// The longest salt of a 2048-bit or a 2047-bit key: emLen (256) - hLen - 2, the encoded
// block being ceil((bits - 1) / 8) bytes long.
DWORD MaxSalt(DWORD hashLength) { return 256 - hashLength - 2; }

class PssSignTest : public KeyOperationsTest, public ::testing::WithParamInterface<Route> {
 protected:
  void SetUp() override {
    KeyOperationsTest::SetUp();
    if (HasFatalFailure()) return;
    UseKey(KeyImport());
  }

  // The key as "key" on the route of the test.
  void UseKey(const KeyImport& keyImport) {
    SetUpOneKey(keyImport);
    // The software token signs with CKM_RSA_PKCS_PSS; taken out of its list, only
    // CKM_RSA_X_509 is left for a PSS signature.
    if (GetParam() == Route::kRaw) {
      ASSERT_EQ(Control().SetMechanism(1, CKM_RSA_PKCS_PSS, nullptr), CKR_OK);
      RestartProvider();
    }
    m_key = Open(QZR_W("key"));
    m_publicKey = ExportedKey(m_key);
    ASSERT_EQ(m_publicKey.modulus.size(), 256u);
  }

  Outcome SignPss(const WCHAR* algorithm, DWORD salt, const Bytes& hash, DWORD room = 256,
                  DWORD flags = BCRYPT_PAD_PSS) {
    BCRYPT_PSS_PADDING_INFO padding{algorithm, salt};
    return Sign(m_key, &padding, hash, flags, room);
  }

  // What reached the token for the signature just made.
  void ExpectTokenGot(const PssHash& hash, DWORD salt) {
    const QZR_LOG_ENTRY init = LastCall("C_SignInit");
    const QZR_LOG_ENTRY sign = LastCall("C_Sign");
    if (GetParam() == Route::kToken) {
      EXPECT_EQ(init.mechanism, CKM_RSA_PKCS_PSS);
      EXPECT_EQ(init.mechanismParameterLen, sizeof(CK_RSA_PKCS_PSS_PARAMS));
      ASSERT_TRUE(init.hasPssParameters);
      EXPECT_EQ(init.pss.hashAlg, hash.mechanism);
      EXPECT_EQ(init.pss.mgf, hash.mgf);
      EXPECT_EQ(init.pss.sLen, salt);
      EXPECT_EQ(sign.dataLen, hash.length);
    } else {
      EXPECT_EQ(init.mechanism, CKM_RSA_X_509);
      EXPECT_EQ(init.mechanismParameterLen, 0u);
      EXPECT_EQ(sign.dataLen, 256u);  // the encoded block, as long as the modulus
    }
  }

  // Each hash with salts of 0, its own length and the longest the key allows, each
  // signature checked, and one with a shorter salt or another hash refused.
  void SignWithEveryHashAndSaltLength() {
    for (const PssHash& hash : kHashes) {
      for (DWORD salt : {DWORD{0}, hash.length, MaxSalt(hash.length)}) {
        SCOPED_TRACE(::testing::Message() << hash.checkerName << " salt " << salt);
        const Bytes value = TestBytes(hash.length, static_cast<uint8_t>(salt));
        ASSERT_EQ(Control().ClearLog(), CKR_OK);
        const Outcome signed_ = SignPss(hash.name, salt, value);
        ASSERT_EQ(signed_.status, ERROR_SUCCESS);
        ASSERT_EQ(signed_.result, 256u);
        EXPECT_TRUE(VerifyPssSignature(m_publicKey, hash.checkerName, value, salt, signed_.output));
        // The salt is as long as asked, and the hash is the one signed.
        EXPECT_FALSE(VerifyPssSignature(m_publicKey, hash.checkerName, value,
                                        salt == 0 ? 1 : salt - 1, signed_.output));
        Bytes other = value;
        other[0] ^= 0x01;
        EXPECT_FALSE(
            VerifyPssSignature(m_publicKey, hash.checkerName, other, salt, signed_.output));
        ExpectTokenGot(hash, salt);
      }
    }
  }

  NCRYPT_KEY_HANDLE m_key = 0;
  RsaPublicKey m_publicKey;
};

INSTANTIATE_TEST_SUITE_P(Routes, PssSignTest, ::testing::Values(Route::kToken, Route::kRaw),
                         [](const ::testing::TestParamInfo<Route>& info) {
                           return info.param == Route::kToken ? "TokenPss" : "RawRsa";
                         });

TEST_P(PssSignTest, EveryHashAndSaltLengthVerifies) { SignWithEveryHashAndSaltLength(); }

// A 2047-bit modulus fills 256 bytes as a 2048-bit one does, but its encoded block is one
// bit shorter: counted in whole bytes, the block would keep a bit the modulus does not
// have, come out above the modulus or fail the check.
TEST_P(PssSignTest, ModulusShortOfWholeBytesSignsWithEveryHashAndSaltLength) {
  ASSERT_EQ(Control().Reset(), CKR_OK);
  KeyImport shortOfBytes;
  shortOfBytes.file = TestRsaKey(3).name;
  UseKey(shortOfBytes);
  ASSERT_EQ(m_publicKey.modulus[0] >> 7, 0);  // the top bit of its 256 bytes is clear
  SignWithEveryHashAndSaltLength();
  // A bit too many leaves the block's second bit as the hash and salt make it: salted
  // signatures fail only by chance, but unsalted ones come out the same every time, and
  // among these hashes some fail on every run.
  for (uint8_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(::testing::Message() << "unsalted, seed " << int{seed});
    const Bytes value = TestBytes(32, seed);
    const Outcome signed_ = SignPss(QZR_W("SHA256"), 0, value);
    ASSERT_EQ(signed_.status, ERROR_SUCCESS);
    EXPECT_TRUE(VerifyPssSignature(m_publicKey, "SHA256", value, 0, signed_.output));
  }
}

TEST_P(PssSignTest, SaltedSignaturesDifferAndUnsaltedOnesRepeat) {
  const Bytes hash = TestBytes(32);
  const Outcome first = SignPss(QZR_W("SHA256"), 32, hash);
  const Outcome second = SignPss(QZR_W("SHA256"), 32, hash);
  ASSERT_EQ(first.status, ERROR_SUCCESS);
  ASSERT_EQ(second.status, ERROR_SUCCESS);
  EXPECT_NE(first.output, second.output);
  const Outcome unsalted = SignPss(QZR_W("SHA256"), 0, hash);
  ASSERT_EQ(unsalted.status, ERROR_SUCCESS);
  EXPECT_EQ(SignPss(QZR_W("SHA256"), 0, hash).output, unsalted.output);
}

TEST_P(PssSignTest, PssWinsOverOaepAndPkcs1OverPss) {
  const Bytes hash = TestBytes(32);
  const Outcome pss = SignPss(QZR_W("SHA256"), 32, hash, 256, BCRYPT_PAD_PSS | BCRYPT_PAD_OAEP);
  ASSERT_EQ(pss.status, ERROR_SUCCESS);
  EXPECT_TRUE(VerifyPssSignature(m_publicKey, "SHA256", hash, 32, pss.output));
  // PKCS #1 information with both flags: a PKCS #1 signature, as before.
  BCRYPT_PKCS1_PADDING_INFO pkcs1{QZR_W("SHA256")};
  const Outcome both = Sign(m_key, &pkcs1, hash, BCRYPT_PAD_PKCS1 | BCRYPT_PAD_PSS);
  ASSERT_EQ(both.status, ERROR_SUCCESS);
  EXPECT_TRUE(VerifyPkcs1Signature(m_publicKey, "SHA256", hash, both.output));
  EXPECT_EQ(LastCall("C_SignInit").mechanism, CKM_RSA_PKCS);
}

TEST_P(PssSignTest, RequestsThatCannotBeSignedAreRefusedBeforeTheLogin) {
  struct Case {
    const char* what;
    const WCHAR* algorithm;
    DWORD hashLength;
    DWORD salt;
  };
  const Case cases[] = {
      {"no hash name", nullptr, 32, 32},
      {"lower case", QZR_W("sha256"), 32, 32},
      {"trailing space", QZR_W("SHA256 "), 32, 32},
      {"prefix", QZR_W("SHA"), 20, 20},
      {"empty", QZR_W(""), 32, 32},
      {"not offered", QZR_W("MD5"), 16, 16},
      {"hash shorter than SHA-256's", QZR_W("SHA256"), 20, 20},
      {"hash longer than SHA-1's", QZR_W("SHA1"), 32, 20},
      {"salt one past the longest", QZR_W("SHA256"), 32, MaxSalt(32) + 1},
      {"salt past the longest, SHA-512", QZR_W("SHA512"), 64, MaxSalt(64) + 1},
      {"huge salt", QZR_W("SHA256"), 32, 0xFFFFFFFFu},
  };
  RestartProvider();
  m_key = Open(QZR_W("key"));
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome refused = SignPss(c.algorithm, c.salt, TestBytes(c.hashLength));
    EXPECT_EQ(refused.status, NTE_INVALID_PARAMETER);
    EXPECT_EQ(refused.result, 256u);  // the caller's length comes back
    EXPECT_TRUE(std::all_of(refused.output.begin(), refused.output.end(),
                            [](uint8_t b) { return b == 0xEE; }));
  }
  // Without padding information nothing is read, as for OAEP.
  EXPECT_EQ(Sign(m_key, nullptr, TestBytes(32), BCRYPT_PAD_PSS).status, NTE_INVALID_PARAMETER);
  EXPECT_EQ(Control().GetLogCount(), 0u);  // no login, no token call
}

TEST_P(PssSignTest, FirstSignatureLogsInAndLaterOnesDoNot) {
  RestartProvider();
  m_key = Open(QZR_W("key"));
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  const Bytes hash = TestBytes(48);
  for (int i = 0; i < 2; ++i) {
    const Outcome signed_ = SignPss(QZR_W("SHA384"), 48, hash);
    ASSERT_EQ(signed_.status, ERROR_SUCCESS);
    EXPECT_TRUE(VerifyPssSignature(m_publicKey, "SHA384", hash, 48, signed_.output));
  }
  EXPECT_EQ(CountCalls("C_Login"), 1u);
  EXPECT_LT(IndexOf("C_Login"), IndexOf("C_SignInit"));
}

TEST_P(PssSignTest, RoomRulesAndTheSessionAfterTooLittleRoom) {
  const Bytes hash = TestBytes(32);
  const Outcome roomy = SignPss(QZR_W("SHA256"), 32, hash, 512);
  ASSERT_EQ(roomy.status, ERROR_SUCCESS);
  EXPECT_EQ(roomy.result, 256u);
  EXPECT_TRUE(VerifyPssSignature(m_publicKey, "SHA256", hash, 32, roomy.Written()));
  EXPECT_TRUE(std::all_of(roomy.output.begin() + 256, roomy.output.end(),
                          [](uint8_t b) { return b == 0xEE; }));

  struct Case {
    const char* what;
    DWORD room;
    bool injected;
  };
  const Case cases[] = {{"100 bytes of room", 100, false}, {"injected", 256, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.injected) {
      ASSERT_EQ(Control().FailCall("C_Sign", 1, CKR_BUFFER_TOO_SMALL), CKR_OK);
    }
    const Outcome refused = SignPss(QZR_W("SHA256"), 32, hash, c.room);
    EXPECT_EQ(refused.status, NTE_FAIL);
    EXPECT_EQ(refused.result, c.room);
    EXPECT_TRUE(std::all_of(refused.output.begin(), refused.output.end(),
                            [](uint8_t b) { return b == 0xEE; }));
    ASSERT_EQ(Control().ClearLog(), CKR_OK);
    const Outcome signed_ = SignPss(QZR_W("SHA256"), 32, hash);
    ASSERT_EQ(signed_.status, ERROR_SUCCESS);
    EXPECT_TRUE(VerifyPssSignature(m_publicKey, "SHA256", hash, 32, signed_.output));
    EXPECT_EQ(LastCall("C_SignInit").result, CKR_OK);
  }
}

TEST_P(PssSignTest, SizeQueryAndSignPermissionAsForPkcs1) {
  RestartProvider();
  m_key = Open(QZR_W("key"));
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  for (DWORD room : {0u, 256u}) {
    SCOPED_TRACE(room);
    BCRYPT_PSS_PADDING_INFO padding{QZR_W("SHA256"), 32};
    BYTE hash[32] = {};
    DWORD result = 0;
    // A null signature, or no room: only the size.
    EXPECT_EQ(Table()->SignHash(Provider(), m_key, &padding, hash, sizeof hash,
                                room ? nullptr : hash, room, &result, BCRYPT_PAD_PSS),
              ERROR_SUCCESS);
    EXPECT_EQ(result, 256u);
  }
  EXPECT_EQ(Control().GetLogCount(), 0u);

  ASSERT_EQ(Control().Reset(), CKR_OK);
  KeyImport keyImport;
  keyImport.sign = false;
  SetUpOneKey(keyImport);
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  BCRYPT_PSS_PADDING_INFO padding{QZR_W("SHA256"), 32};
  EXPECT_EQ(Sign(key, &padding, TestBytes(32), BCRYPT_PAD_PSS).status, NTE_PERM);
  EXPECT_EQ(Control().GetLogCount(), 0u);
}

// Which mechanisms the token lists for signing decides the route, read at the refresh.
class PssRouteTest : public KeyOperationsTest {
 protected:
  void SetUpToken(const CK_MECHANISM_INFO* pss, const CK_MECHANISM_INFO* raw) {
    SetUpOneKey();
    ASSERT_EQ(Control().SetMechanism(1, CKM_RSA_PKCS_PSS, pss), CKR_OK);
    ASSERT_EQ(Control().SetMechanism(1, CKM_RSA_X_509, raw), CKR_OK);
    RestartProvider();
    m_key = Open(QZR_W("key"));
    m_publicKey = ExportedKey(m_key);
    ASSERT_EQ(Control().ClearLog(), CKR_OK);
  }

  NCRYPT_KEY_HANDLE m_key = 0;
  RsaPublicKey m_publicKey;
  BCRYPT_PSS_PADDING_INFO m_padding{QZR_W("SHA256"), 32};
};

TEST_F(PssRouteTest, TokenWithNeitherMechanismForSigningHasNoPss) {
  const CK_MECHANISM_INFO decryptOnly = {1024, 4096, CKF_DECRYPT};
  SetUpToken(nullptr, &decryptOnly);
  const Outcome refused = Sign(m_key, &m_padding, TestBytes(32), BCRYPT_PAD_PSS);
  EXPECT_EQ(refused.status, NTE_NOT_SUPPORTED);
  EXPECT_EQ(Control().GetLogCount(), 0u);  // refused before the login
  // The client's fallback still works.
  BCRYPT_PKCS1_PADDING_INFO pkcs1{QZR_W("SHA256")};
  const Bytes hash = TestBytes(32);
  const Outcome fallback = Sign(m_key, &pkcs1, hash, BCRYPT_PAD_PKCS1);
  ASSERT_EQ(fallback.status, ERROR_SUCCESS);
  EXPECT_TRUE(VerifyPkcs1Signature(m_publicKey, "SHA256", hash, fallback.output));
}

TEST_F(PssRouteTest, PssListedWithoutSignIsPassedOverForRawRsa) {
  const CK_MECHANISM_INFO decryptOnly = {1024, 4096, CKF_DECRYPT};
  const CK_MECHANISM_INFO signing = {1024, 4096, CKF_SIGN};
  SetUpToken(&decryptOnly, &signing);
  const Bytes hash = TestBytes(32);
  const Outcome signed_ = Sign(m_key, &m_padding, hash, BCRYPT_PAD_PSS);
  ASSERT_EQ(signed_.status, ERROR_SUCCESS);
  EXPECT_TRUE(VerifyPssSignature(m_publicKey, "SHA256", hash, 32, signed_.output));
  EXPECT_EQ(LastCall("C_SignInit").mechanism, CKM_RSA_X_509);
}

}  // namespace
