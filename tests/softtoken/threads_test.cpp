// Calls from many threads at once, on one session and on several.
#include <atomic>
#include <thread>

#include "tests/softtoken/reference_rsa.h"
#include "tests/softtoken/token_fixture.h"

namespace qzr::softtoken::testing {
namespace {

constexpr CK_SLOT_ID kSlot = 8;
constexpr int kThreads = 8;
constexpr int kSignaturesEach = 6;

class ThreadsTest : public TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    AddToken(kSlot);
    key_ = ImportKey(kSlot, "rsa1024_a", "key");
    CK_SESSION_HANDLE session = OpenSession(kSlot);
    Login(session);
    modulus_ = ReadAttribute(session, key_.privateKey, CKA_MODULUS);
    exponent_ = ReadAttribute(session, key_.privateKey, CKA_PUBLIC_EXPONENT);
  }

  // Signs, retrying while another thread holds the session's one signing operation, as
  // PKCS #11 allows a single active operation per session. Returns how many signatures
  // verified; a call answering anything unexpected counts in failures.
  int SignRepeatedly(CK_SESSION_HANDLE session, int thread, std::atomic<int>* failures) {
    CReferenceRsa reference(modulus_, exponent_);
    int good = 0;
    for (int i = 0; i < kSignaturesEach;) {
      Bytes data(20, static_cast<CK_BYTE>(thread * 16 + i));
      CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
      CK_RV rv = p11()->C_SignInit(session, &mechanism, key_.privateKey);
      if (rv == CKR_OPERATION_ACTIVE) {
        std::this_thread::yield();
        continue;
      }
      if (rv != CKR_OK) {
        ++*failures;
        return good;
      }
      Bytes signature(128);
      CK_ULONG size = 128;
      rv = p11()->C_Sign(session, data.data(), 20, signature.data(), &size);
      // Another thread's C_Sign may have used the operation this one started.
      if (rv == CKR_OPERATION_NOT_INITIALIZED) continue;
      if (rv != CKR_OK || !reference.VerifyPkcs1(signature, data)) {
        ++*failures;
        return good;
      }
      ++good;
      ++i;
    }
    return good;
  }

  ImportedKey key_;
  Bytes modulus_, exponent_;
};

TEST_F(ThreadsTest, EightThreadsSignOnOneSession) {
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  std::atomic<int> failures{0}, good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { good += SignRepeatedly(session, t, &failures); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(good.load(), kThreads * kSignaturesEach);
}

TEST_F(ThreadsTest, EightThreadsSignOnTheirOwnSessions) {
  std::atomic<int> failures{0}, good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    CK_SESSION_HANDLE session = OpenSession(kSlot);
    threads.emplace_back([&, t, session] {
      good += SignRepeatedly(session, t, &failures);
      // Searches and reads mix with the signing.
      CK_ULONG count = 0;
      CK_OBJECT_HANDLE found[4];
      if (p11()->C_FindObjectsInit(session, nullptr, 0) != CKR_OK ||
          p11()->C_FindObjects(session, found, 4, &count) != CKR_OK ||
          p11()->C_FindObjectsFinal(session) != CKR_OK || count != 2) {
        ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(good.load(), kThreads * kSignaturesEach);
}

}  // namespace
}  // namespace qzr::softtoken::testing
