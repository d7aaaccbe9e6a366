// The support trace of a key's work with a typed PIN (a PIN pad where the system cannot
// protect a typed one): sign a hash, decrypt a block, and look for the PIN, the hash, the
// signature, the ciphertext and the plaintext in the trace, in every form a careless line
// would give them (bytes, hexadecimal, UTF-16).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "auth/credential_functions.h"
#include "common/soft_token_suite.h"
#include "platform/posix/testing.h"

namespace {

namespace fs = std::filesystem;

const WString kProductKey = QZR_W("Software\\Ostravel\\Korvane\\2.0");
const char kPin[] = "518273-6094-qzr-trace";

std::string Hex(const std::vector<uint8_t>& bytes, const char* format) {
  std::string text;
  char pair[4];
  for (uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, format, byte);
    text += pair;
  }
  return text;
}

class TraceSecretsTest : public SoftTokenSuite {
 protected:
  void SetUp() override {
    // The temporary folder is shared with every other run on the machine.
    file_ = fs::temp_directory_path() /
            ("qzr-trace-secrets-" + std::to_string(qzr_testing::CurrentProcessNumber()) + ".log");
    ASSERT_EQ(qzr_testing::SetRegistryString(kProductKey, QZR_W("TraceFile"),
                                             WideText(file_.string())),
              ERROR_SUCCESS);
    SoftTokenSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(world_.Control().SetUserPin(1, reinterpret_cast<const CK_UTF8CHAR*>(kPin),
                                          static_cast<CK_ULONG>(std::strlen(kPin))),
              CKR_OK);
    // Where a typed PIN cannot travel (Wine lacks CredProtectA) the token gets a PIN pad,
    // so that the hash, the data and the results still pass through a traced provider.
    // The provider has not initialised the module yet: the test does, for one look at
    // the token's flags.
    if (!typedPin_) {
      CK_FUNCTION_LIST* module = world_.Module();
      CK_TOKEN_INFO info = {};
      ASSERT_EQ(module->C_Initialize(nullptr), CKR_OK);
      const CK_RV rv = module->C_GetTokenInfo(1, &info);
      ASSERT_EQ(module->C_Finalize(nullptr), CKR_OK);
      ASSERT_EQ(rv, CKR_OK);
      ASSERT_EQ(world_.Control().SetTokenFlags(1, info.flags | CKF_PROTECTED_AUTHENTICATION_PATH),
                CKR_OK);
    }
  }
  void TearDown() override {
    SoftTokenSuite::TearDown();
    qzr_testing::ClearRegistryValue(kProductKey, QZR_W("TraceFile"));
    std::error_code error;
    fs::remove(file_, error);
  }

  std::string Trace() const {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path file_;
  const bool typedPin_ = MissingCredentialFunction() == nullptr;
};

// Each secret in the forms a line could carry it in.
void ExpectAbsent(const std::string& trace, const char* what, const std::vector<uint8_t>& secret) {
  SCOPED_TRACE(what);
  const std::string raw(secret.begin(), secret.end());
  std::string utf16;
  for (uint8_t byte : secret) utf16 += std::string(1, static_cast<char>(byte)) + '\0';
  // A run of 8 bytes is enough to tell: no line of the trace could hold it by chance.
  const size_t part = secret.size() < 8 ? secret.size() : 8;
  const std::vector<uint8_t> head(secret.begin(), secret.begin() + part);
  EXPECT_EQ(trace.find(raw), std::string::npos);
  EXPECT_EQ(trace.find(utf16), std::string::npos);
  EXPECT_EQ(trace.find(Hex(head, "%02x")), std::string::npos);
  EXPECT_EQ(trace.find(Hex(head, "%02X")), std::string::npos);
}

TEST_F(TraceSecretsTest, NoPinHashCiphertextOrPlaintextReachesTheTrace) {
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(table_->OpenKey(provider_, &key, QZR_W("key"), 0, 0), ERROR_SUCCESS);
  if (typedPin_) {
    ASSERT_EQ(world_.Dialog().QueuePin(kPin), 0u);
  }
  std::vector<uint8_t> hash(32);
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(0xC3 ^ (i * 29));
  BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
  std::vector<uint8_t> signature(256);
  DWORD size = 0;
  ASSERT_EQ(table_->SignHash(provider_, key, &padding, hash.data(), 32, signature.data(), 256, &size,
                             BCRYPT_PAD_PKCS1),
            ERROR_SUCCESS);
  // A raw block below the modulus: what the token gives back is the plaintext.
  std::vector<uint8_t> ciphertext(256);
  for (size_t i = 0; i < ciphertext.size(); ++i) ciphertext[i] = static_cast<uint8_t>(0x5A + i * 7);
  ciphertext[0] = 0x00;
  std::vector<uint8_t> plaintext(256);
  ASSERT_EQ(table_->Decrypt(provider_, key, ciphertext.data(), 256, nullptr, plaintext.data(), 256,
                            &size, NCRYPT_NO_PADDING_FLAG),
            ERROR_SUCCESS);
  plaintext.resize(size);
  ASSERT_EQ(table_->FreeKey(provider_, key), ERROR_SUCCESS);
  // The last provider handle takes the token layer with it: the logout and the rest of
  // the teardown are traced as well.
  ASSERT_EQ(table_->FreeProvider(provider_), ERROR_SUCCESS);
  provider_ = 0;

  const std::string trace = Trace();
  ASSERT_NE(trace.find("PKCS11 C_Login session "), std::string::npos) << trace;
  ASSERT_NE(trace.find("ENTRY Decrypt key \"key\""), std::string::npos) << trace;
  ASSERT_NE(trace.find("PKCS11 C_Finalize "), std::string::npos) << trace;
  ExpectAbsent(trace, "PIN", std::vector<uint8_t>(kPin, kPin + std::strlen(kPin)));
  ExpectAbsent(trace, "hash", hash);
  ExpectAbsent(trace, "signature", signature);
  ExpectAbsent(trace, "ciphertext", std::vector<uint8_t>(ciphertext.begin() + 1, ciphertext.end()));
  ExpectAbsent(trace, "plaintext", plaintext);
}

}  // namespace
