// The maker's token profile is the default: without a "TokenProfile" value every PKCS #11
// call of a full start, from C_Initialize through key search, naming, login, signing,
// export, key generation and storing a certificate to the teardown, is the one pinned in
// tests/data/maker_full_start_calls.txt.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "call_log_text.h"
#include "common/provider_on_soft_token.h"

namespace {

const char kPinnedLog[] = "maker_full_start_calls.txt";

class MakerProfileCallLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.Load()) << world_.Error();
    // A PIN pad: the login is the same on every target, with no PIN to protect.
    TestToken token;
    token.reader = "pinned reader";
    token.label = "pinned token";
    token.userPin = nullptr;
    token.flags = CKF_PROTECTED_AUTHENTICATION_PATH;
    ASSERT_EQ(AddTestToken(world_.Control(), 1, token), CKR_OK);
    SoftKey plain;
    SoftKey certified;
    certified.file = "rsa2048_b";
    certified.name = "certified";
    certified.id = "cid";
    certified.withPublicKey = false;
    certified.withCertificate = true;
    for (const SoftKey& key : {plain, certified}) {
      ASSERT_TRUE(world_.ImportKey(1, key)) << world_.Error();
    }
    ASSERT_TRUE(world_.Attach()) << world_.Error();
    table_ = world_.Table();
  }

  void TearDown() override { world_.Unload(); }

  NCRYPT_KEY_HANDLE Open(const WCHAR* name) {
    NCRYPT_KEY_HANDLE key = 0;
    EXPECT_EQ(table_->OpenKey(provider_, &key, name, 0, 0), ERROR_SUCCESS);
    return key;
  }

  void SetDword(NCRYPT_KEY_HANDLE key, const WCHAR* property, DWORD value) {
    EXPECT_EQ(table_->SetKeyProperty(provider_, key, property, reinterpret_cast<PBYTE>(&value),
                                     sizeof value, 0),
              ERROR_SUCCESS);
  }

  // What the calls of a client's day with the provider make the token see.
  void RunFullStart() {
    ASSERT_EQ(table_->OpenProvider(&provider_, QZR_W("Korvane Key Storage Provider"), 0),
              ERROR_SUCCESS);
    const NCRYPT_KEY_HANDLE plain = Open(QZR_W("key"));
    BYTE hash[32];
    for (size_t i = 0; i < sizeof hash; ++i) hash[i] = static_cast<BYTE>(i * 7);
    BCRYPT_PKCS1_PADDING_INFO padding = {QZR_W("SHA256")};
    BYTE signature[256];
    DWORD length = 0;
    EXPECT_EQ(table_->SignHash(provider_, plain, &padding, hash, sizeof hash, signature,
                               sizeof signature, &length, BCRYPT_PAD_PKCS1),
              ERROR_SUCCESS);

    const NCRYPT_KEY_HANDLE certified = Open(QZR_W("certified"));
    BYTE blob[1024];
    EXPECT_EQ(table_->ExportKey(provider_, certified, 0, QZR_W("RSAPUBLICBLOB"), nullptr, blob,
                                sizeof blob, &length, 0),
              ERROR_SUCCESS);

    NCRYPT_KEY_HANDLE made = 0;
    ASSERT_EQ(table_->CreatePersistedKey(provider_, &made, QZR_W("RSA"), QZR_W("made"), 0, 0),
              ERROR_SUCCESS);
    SetDword(made, QZR_W("Length"), 1024);
    SetDword(made, QZR_W("Key Usage"), NCRYPT_ALLOW_SIGNING_FLAG | NCRYPT_ALLOW_DECRYPT_FLAG |
                                           NCRYPT_ALLOW_KEY_AGREEMENT_FLAG);
    EXPECT_EQ(table_->FinalizeKey(provider_, made, 0), ERROR_SUCCESS);

    std::vector<uint8_t> certificate = ReadTestData("rsa2048_a.crt.der");
    EXPECT_EQ(table_->SetKeyProperty(provider_, plain, QZR_W("SmartCardKeyCertificate"),
                                     certificate.data(), static_cast<DWORD>(certificate.size()),
                                     0),
              ERROR_SUCCESS);

    // Not on the token: the second pass rebuilds the key list.
    NCRYPT_KEY_HANDLE missing = 0;
    EXPECT_EQ(table_->OpenKey(provider_, &missing, QZR_W("missing"), 0, 0), NTE_BAD_KEYSET);

    for (NCRYPT_KEY_HANDLE key : {plain, certified, made}) table_->FreeKey(provider_, key);
    table_->FreeProvider(provider_);
    world_.Detach();
  }

  CProviderOnSoftToken world_;
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table_ = nullptr;
  NCRYPT_PROV_HANDLE provider_ = 0;
};

TEST_F(MakerProfileCallLogTest, AFullStartMakesThePinnedCalls) {
  RunFullStart();
  const std::string actual = CallLogText(world_.Log());
  const std::vector<uint8_t> pinned = ReadTestData(kPinnedLog);
  ASSERT_FALSE(pinned.empty()) << "missing tests/data/" << kPinnedLog;
  const std::string expected(pinned.begin(), pinned.end());
  if (actual != expected) {
    // The whole log beside the test program, for a look with diff.
    std::ofstream(std::string("tests/") + kPinnedLog, std::ios::binary) << actual;
  }
  EXPECT_EQ(actual, expected) << "the calls made are in tests/" << kPinnedLog
                              << " of the build folder";
}

}  // namespace
