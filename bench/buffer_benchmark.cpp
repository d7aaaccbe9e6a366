// CSecureBuffer against std::vector<uint8_t> doing the same with 256 bytes: a copy, a
// sub-range and an append. Copies and sub-ranges share storage, so they should cost a
// reference count, not an allocation and a copy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "encoding/secure_buffer.h"

namespace {

constexpr uint32_t kSize = 256;

std::vector<uint8_t> Pattern(uint8_t seed) {
  std::vector<uint8_t> bytes(kSize);
  for (uint32_t i = 0; i < kSize; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

CSecureBuffer SecurePattern(uint8_t seed) {
  const std::vector<uint8_t> bytes = Pattern(seed);
  return CSecureBuffer(bytes.data(), kSize);
}

void SecureCopy(benchmark::State& state) {
  const CSecureBuffer source = SecurePattern(1);
  for (auto _ : state) {
    CSecureBuffer copy(source);
    benchmark::DoNotOptimize(copy.GetData());
  }
}

void VectorCopy(benchmark::State& state) {
  const std::vector<uint8_t> source = Pattern(1);
  for (auto _ : state) {
    std::vector<uint8_t> copy(source);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

// Everything after the first byte, as the public key is cut out of its BIT STRING.
void SecureMid(benchmark::State& state) {
  const CSecureBuffer source = SecurePattern(2);
  for (auto _ : state) {
    CSecureBuffer rest = source.Mid(1, 0xFFFFFFFF);
    benchmark::DoNotOptimize(rest.GetData());
  }
}

void VectorMid(benchmark::State& state) {
  const std::vector<uint8_t> source = Pattern(2);
  for (auto _ : state) {
    std::vector<uint8_t> rest(source.begin() + 1, source.end());
    benchmark::DoNotOptimize(rest.data());
    benchmark::ClobberMemory();
  }
}

// 256 bytes appended to a copy of 256 bytes: the copy shares storage, so the append has
// to give it a block of its own first, as a vector copy does.
void SecureAppend(benchmark::State& state) {
  const CSecureBuffer first = SecurePattern(3);
  const CSecureBuffer second = SecurePattern(4);
  for (auto _ : state) {
    CSecureBuffer joined(first);
    joined.Append(second);
    benchmark::DoNotOptimize(joined.GetData());
  }
}

void VectorAppend(benchmark::State& state) {
  const std::vector<uint8_t> first = Pattern(3);
  const std::vector<uint8_t> second = Pattern(4);
  for (auto _ : state) {
    std::vector<uint8_t> joined(first);
    joined.insert(joined.end(), second.begin(), second.end());
    benchmark::DoNotOptimize(joined.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(SecureCopy)->Name("buffer/copy/ours");
BENCHMARK(VectorCopy)->Name("buffer/copy/vector");
BENCHMARK(SecureMid)->Name("buffer/mid/ours");
BENCHMARK(VectorMid)->Name("buffer/mid/vector");
BENCHMARK(SecureAppend)->Name("buffer/append/ours");
BENCHMARK(VectorAppend)->Name("buffer/append/vector");
