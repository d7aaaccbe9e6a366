// Signing from 1, 2, 4 and 8 threads on one token, and with the threads spread over two
// tokens. One token has one session, so its signatures take turns; two tokens should
// sign side by side.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/fixture_or_skip.h"

namespace {

void SignFromThreads(benchmark::State& state, int tokens) {
  CProviderFixture* fixture = FixtureOrSkip(state, CProviderFixture::kSigning);
  if (fixture == nullptr) return;
  const NCRYPT_KEY_HANDLE key = fixture->SigningKey(state.thread_index() % tokens).key;
  std::vector<uint8_t> hash = fixture->Hash();
  BCRYPT_PKCS1_PADDING_INFO padding = {QZR_W("SHA256")};
  std::vector<uint8_t> signature(CProviderFixture::kSignatureBytes);
  for (auto _ : state) {
    DWORD length = 0;
    if (fixture->Table()->SignHash(fixture->Provider(), key, &padding, hash.data(),
                                   static_cast<DWORD>(hash.size()), signature.data(),
                                   static_cast<DWORD>(signature.size()), &length,
                                   NCRYPT_PAD_PKCS1_FLAG) != 0) {
      state.SkipWithError("SignHash failed");
      break;
    }
    benchmark::DoNotOptimize(signature.data());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(SignFromThreads, one_token, 1)
    ->Name("threads/one_token")
    ->UseRealTime()
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8);
BENCHMARK_CAPTURE(SignFromThreads, two_tokens, 2)
    ->Name("threads/two_tokens")
    ->UseRealTime()
    ->Threads(2)
    ->Threads(4)
    ->Threads(8);
