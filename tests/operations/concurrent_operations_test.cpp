// Many CNG threads on one token share its one session, while key lookups rebuild the
// token's key list under them: every operation either succeeds with a result the
// independent check accepts, or finds the key pair gone for the moment.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/operations/operations_fixture.h"

namespace {

class ConcurrentOperationsTest : public KeyOperationsTest {};

TEST_F(ConcurrentOperationsTest, SignAndDecryptWhileTheKeyListIsRebuilt) {
  SetUpOneKey();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  const RsaPublicKey publicKey = ExportedKey(key);
  ASSERT_EQ(publicKey.modulus.size(), 256u);
  const Bytes message = TestBytes(24);
  const Bytes ciphertext = EncryptPkcs1(publicKey, message);

  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::atomic<int> verified{0};
  std::atomic<int> keyGone{0};
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};

  // A lookup of a name no token holds rebuilds every token's list.
  std::thread rebuilder([&] {
    while (!done) {
      NCRYPT_KEY_HANDLE missing = 0;
      if (OpenKey(QZR_W("no such key"), &missing) != NTE_BAD_KEYSET) ++wrong;
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
      const Bytes hash = TestBytes(32, static_cast<uint8_t>(t));
      for (int round = 0; round < kRounds; ++round) {
        const Outcome signed_ = Sign(key, &padding, hash, BCRYPT_PAD_PKCS1);
        if (signed_.status == ERROR_SUCCESS) {
          VerifyPkcs1Signature(publicKey, "SHA256", hash, signed_.output) ? ++verified : ++wrong;
        } else {
          signed_.status == NTE_BAD_KEYSET ? ++keyGone : ++wrong;
        }
        const Outcome decrypted = Decrypt(key, nullptr, ciphertext, BCRYPT_PAD_PKCS1);
        if (decrypted.status == ERROR_SUCCESS) {
          decrypted.Written() == message ? ++verified : ++wrong;
        } else {
          decrypted.status == NTE_BAD_KEYSET ? ++keyGone : ++wrong;
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  done = true;
  rebuilder.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(verified + keyGone, 2 * kThreads * kRounds);
  EXPECT_GT(verified.load(), 0);
  // Once the rebuilding stops, every operation works again.
  BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
  const Bytes hash = TestBytes(32);
  const Outcome signed_ = Sign(key, &padding, hash, BCRYPT_PAD_PKCS1);
  ASSERT_EQ(signed_.status, ERROR_SUCCESS);
  EXPECT_TRUE(VerifyPkcs1Signature(publicKey, "SHA256", hash, signed_.output));
}

}  // namespace
