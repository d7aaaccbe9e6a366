// ECDSA signatures through SignHash: r || s of the curve's size over the hash as given,
// each checked against the key's public point by a library that shares no code with the
// token (OpenSSL on the host, libgcrypt's own verification in the Windows build).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "auth/credential_functions.h"
#include "common/ec_test_key.h"
#include "tests/operations/operations_fixture.h"
#include "tests/softtoken/reference_ec.h"

namespace {

using qzr::softtoken::testing::VerifyEcdsa;

// The point as CKA_EC_POINT holds it, a DER OCTET STRING, taken from the key's
// SubjectPublicKeyInfo as OpenSSL wrote it: its BIT STRING ends the file.
Bytes PointAttribute(const EcTestKey& key) {
  const Bytes spki = ReadTestData(std::string(key.file) + ".pub.der");
  const size_t pointLength = 1 + 2 * size_t{key.coordinateBytes};
  Bytes attribute = {0x04};
  if (pointLength >= 0x80) attribute.push_back(0x81);
  attribute.push_back(static_cast<uint8_t>(pointLength));
  attribute.insert(attribute.end(), spki.end() - static_cast<std::ptrdiff_t>(pointLength), spki.end());
  return attribute;
}

bool AllUntouched(const Bytes& bytes, size_t from = 0) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                     [](uint8_t b) { return b == 0xEE; });
}

class EcSignHashTest : public KeyOperationsTest {
 protected:
  void SetUp() override {
    KeyOperationsTest::SetUp();
    if (HasFatalFailure()) return;
    AddPinPadToken(1);
    for (const EcTestKey& key : EcTestKeys()) {
      EcKeyImport import;
      import.id = key.file;
      import.containerName = key.file;
      ASSERT_EQ(ImportEcKey(Control(), 1, ReadTestData(std::string(key.file) + ".der"), import,
                            nullptr),
                CKR_OK);
    }
    RestartProvider();
  }

  bool Verifies(const EcTestKey& key, const Bytes& hash, const Bytes& signature) {
    return VerifyEcdsa(key.namedCurve, PointAttribute(key), hash, signature);
  }
};

TEST_F(EcSignHashTest, EverySignatureVerifiesOnEachCurveWithEachHash) {
  for (const EcTestKey& curve : EcTestKeys()) {
    const NCRYPT_KEY_HANDLE key = Open(Wide(curve.file));
    const DWORD size = 2 * curve.coordinateBytes;
    for (size_t hashLength : {32u, 48u, 64u}) {  // SHA-256, SHA-384, SHA-512
      SCOPED_TRACE(std::string(curve.file) + " hash " + std::to_string(hashLength));
      Bytes hash = TestBytes(hashLength, static_cast<uint8_t>(hashLength));
      ASSERT_EQ(Control().ClearLog(), CKR_OK);
      const Outcome signed_ = Sign(key, nullptr, hash, 0, size);
      ASSERT_EQ(signed_.status, ERROR_SUCCESS);
      ASSERT_EQ(signed_.result, size);
      EXPECT_TRUE(Verifies(curve, hash, signed_.output));
      hash[0] ^= 1;
      EXPECT_FALSE(Verifies(curve, hash, signed_.output));
      // The hash as it came, under CKM_ECDSA without a parameter.
      const QZR_LOG_ENTRY init = LastCall("C_SignInit");
      EXPECT_EQ(init.mechanism, CKM_ECDSA);
      EXPECT_EQ(LastCall("C_Sign").dataLen, hashLength);
    }
  }
}

// ECDSA has no padding: padding information is not read, BCRYPT_PAD_NONE is no padding,
// and any other padding flag is refused before the login and before any token work.
TEST_F(EcSignHashTest, OnlyNoPaddingSigns) {
  const EcTestKey& curve = EcTestKeys()[0];
  const Bytes hash = TestBytes(32);
  BCRYPT_PKCS1_PADDING_INFO pkcs1 = {QZR_W("SHA256")};
  BCRYPT_PSS_PADDING_INFO pss = {QZR_W("SHA256"), 32};
  BCRYPT_OAEP_PADDING_INFO oaep = {QZR_W("SHA256"), nullptr, 0};
  const struct {
    const char* what;
    void* paddingInfo;
    DWORD flags;
    SECURITY_STATUS status;
  } cases[] = {
      {"no flag", nullptr, 0, ERROR_SUCCESS},
      {"no flag, padding information", &pkcs1, 0, ERROR_SUCCESS},
      {"BCRYPT_PAD_NONE", nullptr, BCRYPT_PAD_NONE, ERROR_SUCCESS},
      {"BCRYPT_PAD_NONE, silent", &pss, BCRYPT_PAD_NONE | NCRYPT_SILENT_FLAG, ERROR_SUCCESS},
      {"PKCS #1", &pkcs1, BCRYPT_PAD_PKCS1, NTE_INVALID_PARAMETER},
      {"PKCS #1 without information", nullptr, BCRYPT_PAD_PKCS1, NTE_INVALID_PARAMETER},
      {"PSS", &pss, BCRYPT_PAD_PSS, NTE_INVALID_PARAMETER},
      {"OAEP", &oaep, BCRYPT_PAD_OAEP, NTE_INVALID_PARAMETER},
      {"OAEP without information", nullptr, BCRYPT_PAD_OAEP, NTE_INVALID_PARAMETER},
      {"none and PKCS #1", &pkcs1, BCRYPT_PAD_NONE | BCRYPT_PAD_PKCS1, NTE_INVALID_PARAMETER},
      {"outside the flags", nullptr, 0x80, NTE_BAD_FLAGS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh provider each time: the session is not logged in yet.
    RestartProvider();
    const NCRYPT_KEY_HANDLE key = Open(Wide(curve.file));
    ASSERT_EQ(Control().ClearLog(), CKR_OK);
    const Outcome outcome = Sign(key, c.paddingInfo, hash, c.flags, 64);
    EXPECT_EQ(outcome.status, c.status);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(outcome.result, 64u);
      EXPECT_TRUE(Verifies(curve, hash, outcome.output));
      EXPECT_EQ(LastCall("C_Sign").dataLen, hash.size());
    } else {
      // Past the entry's checks the caller's length comes back.
      if (c.status != NTE_BAD_FLAGS) {
        EXPECT_EQ(outcome.result, 64u);
      }
      EXPECT_TRUE(AllUntouched(outcome.output));
      EXPECT_EQ(CountCalls("C_Login"), 0u);
      EXPECT_EQ(CountCalls("C_SignInit"), 0u);
    }
    EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
  }
}

TEST_F(EcSignHashTest, SizeQueryAnswersRAndSWithoutLoginOrTokenWork) {
  for (const EcTestKey& curve : EcTestKeys()) {
    SCOPED_TRACE(curve.file);
    RestartProvider();
    const NCRYPT_KEY_HANDLE key = Open(Wide(curve.file));
    ASSERT_EQ(Control().ClearLog(), CKR_OK);
    for (DWORD room : {0u, 200u}) {
      DWORD result = 0;
      BYTE hash[32] = {1};
      BYTE signature[1];
      EXPECT_EQ(Table()->SignHash(Provider(), key, nullptr, hash, sizeof hash,
                                  room ? nullptr : signature, room, &result, 0),
                ERROR_SUCCESS);
      EXPECT_EQ(result, 2 * curve.coordinateBytes);
    }
    EXPECT_EQ(Control().GetLogCount(), 0u);
    EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
  }
}

TEST_F(EcSignHashTest, RoomBeyondTheSignatureIsLeftAndTooLittleFailsAsForRsa) {
  const EcTestKey& curve = EcTestKeys()[2];  // P-521: 66 bytes each of r and s
  const NCRYPT_KEY_HANDLE key = Open(Wide(curve.file));
  const Bytes hash = TestBytes(64);
  const Outcome roomy = Sign(key, nullptr, hash, 0, 200);
  ASSERT_EQ(roomy.status, ERROR_SUCCESS);
  EXPECT_EQ(roomy.result, 132u);
  EXPECT_TRUE(Verifies(curve, hash, roomy.Written()));
  EXPECT_TRUE(AllUntouched(roomy.output, 132));

  const Outcome refused = Sign(key, nullptr, hash, 0, 131);
  EXPECT_EQ(refused.status, NTE_FAIL);
  EXPECT_EQ(refused.result, 131u);
  EXPECT_TRUE(AllUntouched(refused.output));
  // The token's operation was ended: the session signs again.
  const Outcome again = Sign(key, nullptr, hash, 0, 132);
  ASSERT_EQ(again.status, ERROR_SUCCESS);
  EXPECT_TRUE(Verifies(curve, hash, again.output));
}

TEST_F(EcSignHashTest, DecryptionIsNotSupportedAndAsksTheTokenNothing) {
  const EcTestKey& curve = EcTestKeys()[0];
  const NCRYPT_KEY_HANDLE key = Open(Wide(curve.file));
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  for (DWORD room : {0u, 64u}) {
    for (size_t length : {size_t{64}, size_t{256}}) {
      SCOPED_TRACE(std::to_string(room) + " " + std::to_string(length));
      EXPECT_EQ(Decrypt(key, nullptr, TestBytes(length), 0, room).status, NTE_NOT_SUPPORTED);
      EXPECT_EQ(Decrypt(key, nullptr, TestBytes(length), BCRYPT_PAD_PKCS1, room).status,
                NTE_NOT_SUPPORTED);
    }
  }
  EXPECT_EQ(Control().GetLogCount(), 0u);
}

// A typed PIN travels protected by CredProtectA, which Wine lacks.
class EcLoginOnDemandTest : public KeyOperationsTest {
 protected:
  void SetUp() override {
    KeyOperationsTest::SetUp();
    if (HasFatalFailure()) return;
    SKIP_WITHOUT_CREDENTIAL_PROTECTION();
    AddToken(1);
    EcKeyImport import;
    import.containerName = "ec";
    ASSERT_EQ(ImportEcKey(Control(), 1, ReadTestData("ec_p384_a.der"), import, nullptr), CKR_OK);
    RestartProvider();
  }
};

TEST_F(EcLoginOnDemandTest, TheFirstSignaturePromptsOnceAndASilentKeyNever) {
  const EcTestKey& curve = EcTestKeys()[1];
  const Bytes hash = TestBytes(48);
  const NCRYPT_KEY_HANDLE silentKey = Open(QZR_W("ec"), NCRYPT_SILENT_FLAG);
  EXPECT_EQ(Sign(silentKey, nullptr, hash, 0, 96).status, NTE_UI_REQUIRED);
  EXPECT_EQ(PromptCount(), 0u);
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("ec"));
  QueuePin();
  for (int i = 0; i < 3; ++i) {
    const Outcome signed_ = Sign(key, nullptr, hash, 0, 96);
    ASSERT_EQ(signed_.status, ERROR_SUCCESS);
    EXPECT_TRUE(VerifyEcdsa(curve.namedCurve, PointAttribute(curve), hash, signed_.output));
  }
  EXPECT_EQ(PromptCount(), 1u);
  EXPECT_EQ(CountCalls("C_Login"), 1u);
}

}  // namespace
