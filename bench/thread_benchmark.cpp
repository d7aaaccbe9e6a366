// Signing from 1, 2, 4 and 8 threads on one token, and with the threads spread over two
// tokens. One token has one session, so its signatures take turns; two tokens should
// sign side by side. The same turns straight on the token's session are the reference.
//
// The threads are the benchmark's own: each iteration starts them together, lets each
// make the same number of signatures and waits for the last one, so the time is the wall
// clock of the whole batch. (Averaging each thread's own time instead would flatter a
// lock that lets one thread finish its share before the others.)
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/fixture_or_skip.h"

namespace {

constexpr int kSignaturesPerThread = 4;

bool Sign(CProviderFixture& fixture, NCRYPT_KEY_HANDLE key, std::vector<uint8_t>& hash,
          std::vector<uint8_t>& signature) {
  BCRYPT_PKCS1_PADDING_INFO padding = {QZR_W("SHA256")};
  DWORD length = 0;
  return fixture.Table()->SignHash(fixture.Provider(), key, &padding, hash.data(),
                                   static_cast<DWORD>(hash.size()), signature.data(),
                                   static_cast<DWORD>(signature.size()), &length,
                                   NCRYPT_PAD_PKCS1_FLAG) == 0;
}

// One signature straight on the token's session, as the provider's C_SignInit and C_Sign
// make it.
bool SignStraight(CK_FUNCTION_LIST* token, const CProviderFixture::Signer& signer,
                  std::vector<uint8_t>& digestInfo, std::vector<uint8_t>& signature) {
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  CK_ULONG length = static_cast<CK_ULONG>(signature.size());
  return token->C_SignInit(signer.session, &mechanism, signer.privateKey) == CKR_OK &&
         token->C_Sign(signer.session, digestInfo.data(), static_cast<CK_ULONG>(digestInfo.size()),
                       signature.data(), &length) == CKR_OK;
}

void SignFromThreads(benchmark::State& state) {
  CProviderFixture* fixture = FixtureOrSkip(state, CProviderFixture::kSigning);
  if (fixture == nullptr) return;
  const int threads = static_cast<int>(state.range(0));
  const int tokens = static_cast<int>(state.range(1));
  for (auto _ : state) {
    std::atomic<int> waiting{threads};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const NCRYPT_KEY_HANDLE key = fixture->SigningKey(t % tokens).key;
        std::vector<uint8_t> hash = fixture->Hash();
        std::vector<uint8_t> signature(CProviderFixture::kSignatureBytes);
        // All threads start signing at once.
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        for (int i = 0; i < kSignaturesPerThread; ++i) {
          if (!Sign(*fixture, key, hash, signature)) failed = true;
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    if (failed) {
      state.SkipWithError("SignHash failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * threads * kSignaturesPerThread);
}

// The machine's own scaling, without the provider: one or two threads, each signing
// straight on its own token's session. Two tokens through the provider can at best do
// what this does.
void SignDirectFromThreads(benchmark::State& state) {
  CProviderFixture* fixture = FixtureOrSkip(state, CProviderFixture::kSigning);
  if (fixture == nullptr) return;
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::atomic<int> waiting{threads};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const CProviderFixture::Signer& signer = fixture->SigningKey(t);
        CK_FUNCTION_LIST* token = fixture->Token();
        std::vector<uint8_t> digestInfo = fixture->DigestInfo();
        std::vector<uint8_t> signature(CProviderFixture::kSignatureBytes);
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        for (int i = 0; i < kSignaturesPerThread; ++i) {
          if (!SignStraight(token, signer, digestInfo, signature)) failed = true;
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    if (failed) {
      state.SkipWithError("C_SignInit or C_Sign failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * threads * kSignaturesPerThread);
}

// The reference for threads on one token: each thread signs straight on the one session
// that the provider uses for the token, the threads taking turns under one mutex, as the
// provider's session mutex makes them. What the provider loses beyond this is its own.
void SignDirectOnOneSession(benchmark::State& state) {
  CProviderFixture* fixture = FixtureOrSkip(state, CProviderFixture::kSigning);
  if (fixture == nullptr) return;
  const int threads = static_cast<int>(state.range(0));
  const CProviderFixture::Signer& signer = fixture->SigningKey(0);
  CK_FUNCTION_LIST* token = fixture->Token();
  std::mutex session;
  for (auto _ : state) {
    std::atomic<int> waiting{threads};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        std::vector<uint8_t> digestInfo = fixture->DigestInfo();
        std::vector<uint8_t> signature(CProviderFixture::kSignatureBytes);
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        for (int i = 0; i < kSignaturesPerThread; ++i) {
          std::lock_guard<std::mutex> turn(session);
          if (!SignStraight(token, signer, digestInfo, signature)) failed = true;
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    if (failed) {
      state.SkipWithError("C_SignInit or C_Sign failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * threads * kSignaturesPerThread);
}

}  // namespace

BENCHMARK(SignDirectOnOneSession)
    ->Name("threads/one_session")
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime();
BENCHMARK(SignDirectFromThreads)
    ->Name("threads/direct")
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(CProviderFixture::kSigningTokens)
    ->UseRealTime();
BENCHMARK(SignFromThreads)
    ->Name("threads")
    ->ArgNames({"threads", "tokens"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({8, 1})
    ->Args({2, 2})
    ->Args({4, 2})
    ->Args({8, 2})
    ->UseRealTime();
