// Many CNG threads on one token share its one session, while key lookups rebuild the
// token's key list under them: every operation either succeeds with a result the
// independent check accepts, or finds the key pair gone for the moment.
//
// QZR_LOAD_THREADS busy threads beside them keep the cores occupied, so that the threads
// are preempted at unlucky points as on a loaded machine. QZR_CONCURRENT_ROUNDS sets the
// rounds of each thread (25). The stress label runs the test so, many times over, with
// few rounds: the threads' logins meet the state reads of the others and of the
// rebuilds at the start of each run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/operations/operations_fixture.h"

namespace {

// A positive number from the environment, or the default.
int NumberFromEnvironment(const char* name, int byDefault) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : byDefault;
}

// Spins on as many threads as QZR_LOAD_THREADS asks (none without it) until destroyed.
class BusyThreads {
 public:
  BusyThreads() {
    const int count = NumberFromEnvironment("QZR_LOAD_THREADS", 0);
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        unsigned value = 1;
        while (!stop_.load(std::memory_order_relaxed)) value = value * 1664525u + 1013904223u;
        sink_ += value;
      });
    }
  }
  ~BusyThreads() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> sink_{0};
  std::vector<std::thread> threads_;
};

class ConcurrentOperationsTest : public KeyOperationsTest {};

TEST_F(ConcurrentOperationsTest, SignAndDecryptWhileTheKeyListIsRebuilt) {
  SetUpOneKey();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  const RsaPublicKey publicKey = ExportedKey(key);
  ASSERT_EQ(publicKey.modulus.size(), 256u);
  const Bytes message = TestBytes(24);
  const Bytes ciphertext = EncryptPkcs1(publicKey, message);

  constexpr int kThreads = 4;
  const int rounds = NumberFromEnvironment("QZR_CONCURRENT_ROUNDS", 25);
  const BusyThreads load;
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
      for (int round = 0; round < rounds; ++round) {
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
  EXPECT_EQ(verified + keyGone, 2 * kThreads * rounds);
  EXPECT_GT(verified.load(), 0);
  // Once the rebuilding stops, every operation works again.
  BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
  const Bytes hash = TestBytes(32);
  const Outcome signed_ = Sign(key, &padding, hash, BCRYPT_PAD_PKCS1);
  ASSERT_EQ(signed_.status, ERROR_SUCCESS);
  EXPECT_TRUE(VerifyPkcs1Signature(publicKey, "SHA256", hash, signed_.output));
}

}  // namespace
