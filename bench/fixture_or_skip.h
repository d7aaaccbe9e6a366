// The provider fixture for a benchmark, or null after marking the benchmark skipped with
// the reason the part it needs could not be set up.
#pragma once

#include <benchmark/benchmark.h>

#include "bench/provider_fixture.h"

inline CProviderFixture* FixtureOrSkip(benchmark::State& state, CProviderFixture::Part part) {
  CProviderFixture& fixture = CProviderFixture::Instance();
  if (!fixture.Error(part).empty()) {
    state.SkipWithError(fixture.Error(part).c_str());
    return nullptr;
  }
  return &fixture;
}
