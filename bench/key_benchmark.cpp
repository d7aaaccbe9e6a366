// The key-side work that makes no signature: opening a key by name, reading properties
// and exporting the public key. The report sets each against one signature on the token.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/fixture_or_skip.h"

namespace {

// The last key of 128 on the fourth of four tokens: the search walks every key before it.
void OpenAndFreeLastKey(benchmark::State& state) {
  CProviderFixture* fixture = FixtureOrSkip(state, CProviderFixture::kProvider);
  if (fixture == nullptr) return;
  const WString name = fixture->LastLookupKeyName();
  for (auto _ : state) {
    NCRYPT_KEY_HANDLE key = 0;
    if (fixture->Table()->OpenKey(fixture->Provider(), &key, name.c_str(), 0, 0) != 0 ||
        fixture->Table()->FreeKey(fixture->Provider(), key) != 0) {
      state.SkipWithError("OpenKey or FreeKey failed");
      break;
    }
  }
}

void KeyProperty(benchmark::State& state, const WCHAR* property) {
  CProviderFixture* fixture = FixtureOrSkip(state, CProviderFixture::kProvider);
  if (fixture == nullptr) return;
  const NCRYPT_KEY_HANDLE key = fixture->SigningKey(0).key;
  BYTE value[64];
  for (auto _ : state) {
    DWORD length = 0;
    if (fixture->Table()->GetKeyProperty(fixture->Provider(), key, property, value, sizeof(value),
                                         &length, 0) != 0) {
      state.SkipWithError("GetKeyProperty failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
}

SECURITY_STATUS Export(CProviderFixture& fixture, NCRYPT_KEY_HANDLE key, BYTE* blob, DWORD size) {
  DWORD length = 0;
  return fixture.Table()->ExportKey(fixture.Provider(), key, 0, QZR_W("RSAPUBLICBLOB"), nullptr,
                                    blob, size, &length, 0);
}

// The certificate was read by an earlier export: nothing but the blob is left to do.
void ExportAgain(benchmark::State& state) {
  CProviderFixture* fixture = FixtureOrSkip(state, CProviderFixture::kExport);
  if (fixture == nullptr) return;
  BYTE blob[512];
  for (auto _ : state) {
    if (Export(*fixture, fixture->ExportedKey(), blob, sizeof(blob)) != 0) {
      state.SkipWithError("ExportKey failed");
      break;
    }
    benchmark::DoNotOptimize(blob);
  }
}

// Each iteration is the first export of another key, which reads its certificate from the
// token. Only the export is timed; opening and freeing the handle are not.
void ExportFirst(benchmark::State& state) {
  CProviderFixture* fixture = FixtureOrSkip(state, CProviderFixture::kExport);
  if (fixture == nullptr) return;
  BYTE blob[512];
  for (auto _ : state) {
    WString name;
    NCRYPT_KEY_HANDLE key = 0;
    if (!fixture->NextFreshExportKeyName(&name)) {
      state.SkipWithError("no certificate-only key left that was not exported");
      break;
    }
    if (fixture->Table()->OpenKey(fixture->Provider(), &key, name.c_str(), 0, 0) != 0) {
      state.SkipWithError("OpenKey failed");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    const SECURITY_STATUS status = Export(*fixture, key, blob, sizeof(blob));
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    fixture->Table()->FreeKey(fixture->Provider(), key);
    if (status != 0) {
      state.SkipWithError("ExportKey failed");
      break;
    }
  }
}

}  // namespace

BENCHMARK(OpenAndFreeLastKey)->Name("lookup/open_free_last_of_512")->UseRealTime();
BENCHMARK_CAPTURE(KeyProperty, Length, QZR_W("Length"))->Name("property/Length")->UseRealTime();
BENCHMARK_CAPTURE(KeyProperty, AlgorithmName, QZR_W("Algorithm Name"))
    ->Name("property/Algorithm Name")
    ->UseRealTime();
BENCHMARK_CAPTURE(KeyProperty, KeyUsage, QZR_W("Key Usage"))
    ->Name("property/Key Usage")
    ->UseRealTime();
BENCHMARK(ExportAgain)->Name("export/again")->UseRealTime();
// A fixed number of first exports: there are only so many keys whose certificate is unread.
BENCHMARK(ExportFirst)
    ->Name("export/first")
    ->UseManualTime()
    ->Iterations(CProviderFixture::kFreshExportKeys)
    ->Repetitions(1);
