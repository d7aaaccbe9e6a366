/*
 * Converts text to lower case and bytes to hexadecimal text, two digits per byte.
 */
#include "tools/ksptool/bytes.h"

#include <algorithm>
#include <cctype>

std::string LowerCase(std::string text) {
  // The unsigned char parameter keeps bytes above 127 from reaching std::tolower as negative
  // values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string HexOf(const Bytes& bytes, const char* separator) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i && *separator) text += separator;
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}
