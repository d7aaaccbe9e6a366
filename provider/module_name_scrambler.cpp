#include "provider/module_name_scrambler.h"

#include <array>

namespace {

constexpr size_t kKeyLength = 10;

// The key is produced by a small generator at run time rather than stored as a text,
// so it does not sit in the image as one readable string. Every character is non-zero
// and below 0x100, so any name in the first 256 code points can be written.
std::array<WCHAR, kKeyLength> ScrambleKey() {
  std::array<WCHAR, kKeyLength> key{};
  uint32_t state = 0x5D;
  for (WCHAR& character : key) {
    state = (state * 73 + 41) % 251;
    character = static_cast<WCHAR>(state + 1);
  }
  return key;
}

}  // namespace

WString UnscrambleModuleName(const uint8_t* bytes, size_t count) {
  const std::array<WCHAR, kKeyLength> key = ScrambleKey();
  WString name;
  name.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    name.push_back(static_cast<WCHAR>(static_cast<WCHAR>(bytes[i]) ^ key[i % kKeyLength]));
  }
  return name;
}

bool ScrambleModuleName(const WString& name, std::vector<uint8_t>* bytes) {
  const std::array<WCHAR, kKeyLength> key = ScrambleKey();
  std::vector<uint8_t> value;
  value.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const WCHAR combined = static_cast<WCHAR>(name[i] ^ key[i % kKeyLength]);
    if (combined > 0xFF) return false;
    value.push_back(static_cast<uint8_t>(combined));
  }
  bytes->swap(value);
  return true;
}
