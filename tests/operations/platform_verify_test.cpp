// The exported public-key blob and the signatures made through the provider, taken by
// the platform's own CNG implementation, as a relying party on Windows takes them.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/operations/operations_fixture.h"

namespace {

// Holds the same key twice: as a provider handle that signs, and as a platform key, imported from
// the exported blob, that verifies. A signature passes only when blob and signature fit each
// other.
class PlatformVerifyTest : public KeyOperationsTest {
 protected:
  void SetUp() override {
    KeyOperationsTest::SetUp();
    // A fatal failure in the base SetUp leaves only that function, so it has to be looked for
    // here.
    if (HasFatalFailure()) return;
    SetUpOneKey();
    m_key = Open(QZR_W("key"));
    ASSERT_NE(m_key, 0u);
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&m_algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0), 0);
    Bytes blob = Export(m_key);
    ASSERT_FALSE(blob.empty());
    ASSERT_EQ(BCryptImportKeyPair(m_algorithm, nullptr, BCRYPT_RSAPUBLIC_BLOB, &m_publicKey,
                                  blob.data(), static_cast<ULONG>(blob.size()), 0),
              0);
  }

  void TearDown() override {
    // Released in reverse order of SetUp, the public key before its algorithm provider. The checks
    // cover a SetUp that stopped halfway.
    if (m_publicKey) BCryptDestroyKey(m_publicKey);
    if (m_algorithm) BCryptCloseAlgorithmProvider(m_algorithm, 0);
    if (m_key) FreeKey(m_key);
    KeyOperationsTest::TearDown();
  }

  // Hash and signature come by value because BCrypt takes pointers to non-const bytes.
  NTSTATUS Verify(const WCHAR* algorithm, Bytes hash, Bytes signature) {
    BCRYPT_PKCS1_PADDING_INFO padding{algorithm};
    return BCryptVerifySignature(m_publicKey, &padding, hash.data(),
                                 static_cast<ULONG>(hash.size()), signature.data(),
                                 static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1);
  }

  NCRYPT_KEY_HANDLE m_key = 0;
  BCRYPT_ALG_HANDLE m_algorithm = nullptr;
  BCRYPT_KEY_HANDLE m_publicKey = nullptr;
};

TEST_F(PlatformVerifyTest, SignaturesVerifyWithThePlatformsRsa) {
  struct Case {
    const WCHAR* algorithm;
    size_t hashLength;
  };
  const Case cases[] = {{QZR_W("SHA1"), 20}, {QZR_W("SHA256"), 32},
                        {QZR_W("SHA384"), 48}, {QZR_W("SHA512"), 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hashLength);
    const Bytes hash = TestBytes(c.hashLength, 7);
    BCRYPT_PKCS1_PADDING_INFO padding{c.algorithm};
    const Outcome signed_ = Sign(m_key, &padding, hash, BCRYPT_PAD_PKCS1);
    ASSERT_EQ(signed_.status, ERROR_SUCCESS);
    EXPECT_EQ(Verify(c.algorithm, hash, signed_.Written()), 0);
    // The platform refuses what does not belong together.
    Bytes other = hash;
    // One flipped bit keeps the length, so the refusal is due to the content.
    other[0] ^= 1;
    EXPECT_NE(Verify(c.algorithm, other, signed_.Written()), 0);
  }
}

TEST_F(PlatformVerifyTest, PssSignaturesOfBothRoutesVerifyWithThePlatformsRsa) {
  struct Case {
    const WCHAR* algorithm;
    ULONG hashLength;
  };
  const Case cases[] = {{QZR_W("SHA1"), 20}, {QZR_W("SHA256"), 32},
                        {QZR_W("SHA384"), 48}, {QZR_W("SHA512"), 64}};
  bool sha1Unavailable = false;
  // The token's own PSS goes first: the raw pass takes the mechanism out of the list, and nothing
  // here puts it back.
  for (bool raw : {false, true}) {
    if (raw) {
      // Without PSS in its list the token signs the provider's encoding raw.
      FreeKey(m_key);
      ASSERT_EQ(Control().SetMechanism(1, CKM_RSA_PKCS_PSS, nullptr), CKR_OK);
      RestartProvider();
      // Only the provider's handle is renewed; m_publicKey belongs to the platform and still
      // matches the key on the token.
      m_key = Open(QZR_W("key"));
    }
    for (const Case& c : cases) {
      // No salt, one as long as the hash, and the longest that fits the 256-byte block beside the
      // hash and two fixed bytes: 256 - 32 - 2 = 222 for SHA-256, 190 for SHA-512.
      for (ULONG salt : {ULONG{0}, c.hashLength, 256 - c.hashLength - 2}) {
        SCOPED_TRACE(::testing::Message() << (raw ? "raw " : "token ") << c.hashLength << " salt "
                                          << salt);
        Bytes hash = TestBytes(c.hashLength, static_cast<uint8_t>(salt));
        BCRYPT_PSS_PADDING_INFO padding{c.algorithm, salt};
        // Emptied so that the C_SignInit found below belongs to this signature and proves which
        // route it took.
        ASSERT_EQ(Control().ClearLog(), CKR_OK);
        const Outcome signed_ = Sign(m_key, &padding, hash, BCRYPT_PAD_PSS);
        ASSERT_EQ(signed_.status, ERROR_SUCCESS);
        EXPECT_EQ(LastCall("C_SignInit").mechanism, raw ? CKM_RSA_X_509 : CKM_RSA_PKCS_PSS);
        Bytes signature = signed_.Written();
        const NTSTATUS verified =
            BCryptVerifySignature(m_publicKey, &padding, hash.data(), c.hashLength,
                                  signature.data(), static_cast<ULONG>(signature.size()),
                                  BCRYPT_PAD_PSS);
        // Wine's BCrypt has PSS only with the SHA-2 hashes; libgcrypt checks the SHA-1
        // signatures in pss_sign_test.cpp.
        if (verified == STATUS_NOT_IMPLEMENTED && c.hashLength == 20) {
          sha1Unavailable = true;
          // Also skips the changed hash, where "not implemented" would pass for a refusal. With a
          // longer hash this status still fails the test.
          continue;
        }
        EXPECT_EQ(verified, 0);
        hash[0] ^= 1;
        EXPECT_NE(BCryptVerifySignature(m_publicKey, &padding, hash.data(), c.hashLength,
                                        signature.data(), static_cast<ULONG>(signature.size()),
                                        BCRYPT_PAD_PSS),
                  0);
      }
    }
  }
  // Printed once for both routes rather than skipping the test, since the SHA-2 signatures were
  // checked.
  if (sha1Unavailable) {
    std::printf("note: the platform's BCryptVerifySignature has no PSS with SHA-1 here "
                "(STATUS_NOT_IMPLEMENTED); those signatures were not checked by it\n");
  }
}

}  // namespace
