// The text converters between the token's UTF-8 and CNG's wide strings, over any bytes:
// decoding never yields more units than bytes and keeps every ASCII byte; every wide
// string, whatever its units, comes back unchanged from UTF-8.
#include <cstdint>
#include <string>

#include "encoding/text_converters.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WString decoded;
  Utf8ToUtf16(decoded, bytes);
  QZR_FUZZ_CHECK(decoded.size() <= bytes.size());
  size_t asciiBytes = 0;
  size_t asciiUnits = 0;
  for (char c : bytes) asciiBytes += static_cast<uint8_t>(c) < 0x80;
  for (WCHAR unit : decoded) asciiUnits += static_cast<uint16_t>(unit) < 0x80;
  QZR_FUZZ_CHECK(asciiUnits >= asciiBytes);

  std::string encoded;
  Utf16ToUtf8(encoded, decoded);
  WString again;
  Utf8ToUtf16(again, encoded);
  QZR_FUZZ_CHECK(again == decoded);

  // The same bytes read as 16-bit units, lone surrogates and zeros included.
  WString units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    units.push_back(static_cast<WCHAR>(data[i] | data[i + 1] << 8));
  }
  std::string unitsEncoded;
  Utf16ToUtf8(unitsEncoded, units);
  QZR_FUZZ_CHECK(unitsEncoded.size() <= units.size() * 3);
  WString unitsAgain;
  Utf8ToUtf16(unitsAgain, unitsEncoded);
  QZR_FUZZ_CHECK(unitsAgain == units);
  return 0;
}
