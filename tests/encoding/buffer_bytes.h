// Reading and writing buffer contents in the encoding tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoding/secure_buffer.h"

// A copy, so the result stays valid after the buffer is gone.
inline std::vector<uint8_t> Bytes(const CSecureBuffer& buffer) {
  return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetLength());
}

// "30 06 02 01" and "30060201" both give the four bytes.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (c != ' ') {
      digits += c;
    }
  }
  // Pairs are formed after the spaces are gone, so "3 006" also gives 30 06, and an odd last digit
  // is dropped: "30 0" gives only 30.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

inline CSecureBuffer Buffer(const std::vector<uint8_t>& bytes) {
  return CSecureBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// No terminating NUL is added: "ab" gives 61 62.
inline std::vector<uint8_t> Text(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}
