// The text converters between CNG's wide strings and the token's UTF-8, on 64-character
// key names: plain ASCII, and names with accented letters and a euro sign.
#include <benchmark/benchmark.h>

#include <string>

#include "encoding/text_converters.h"

namespace {

WString WideName(bool accented) {
  WString name;
  for (int i = 0; i < 64; ++i) {
    WCHAR unit = static_cast<WCHAR>('a' + i % 26);
    if (accented && i % 8 == 3) unit = static_cast<WCHAR>(0x00E9);
    if (accented && i % 16 == 7) unit = static_cast<WCHAR>(0x20AC);
    name.push_back(unit);
  }
  return name;
}

void ToUtf16(benchmark::State& state, bool accented) {
  std::string utf8;
  Utf16ToUtf8(utf8, WideName(accented));
  WString wide;
  for (auto _ : state) {
    Utf8ToUtf16(wide, utf8);
    benchmark::DoNotOptimize(wide.data());
  }
}

void ToUtf8(benchmark::State& state, bool accented) {
  const WString wide = WideName(accented);
  std::string utf8;
  for (auto _ : state) {
    Utf16ToUtf8(utf8, wide);
    benchmark::DoNotOptimize(utf8.data());
  }
}

}  // namespace

BENCHMARK_CAPTURE(ToUtf16, ascii, false)->Name("text/Utf8ToUtf16/ascii");
BENCHMARK_CAPTURE(ToUtf16, accented, true)->Name("text/Utf8ToUtf16/accented");
BENCHMARK_CAPTURE(ToUtf8, ascii, false)->Name("text/Utf16ToUtf8/ascii");
BENCHMARK_CAPTURE(ToUtf8, accented, true)->Name("text/Utf16ToUtf8/accented");
