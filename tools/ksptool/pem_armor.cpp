#include "tools/ksptool/pem_armor.h"

#include <cctype>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string Base64(const Bytes& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t a = bytes[i];
    const uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const uint32_t group = (a << 16) | (b << 8) | c;
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=');
    text.push_back(i + 2 < bytes.size() ? kAlphabet[group & 63] : '=');
  }
  return text;
}

// White space is skipped; padding only at the very end.
bool Unbase64(const std::string& text, Bytes* bytes) {
  Bytes out;
  uint32_t group = 0;
  int sextets = 0;
  int padding = 0;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int sextet = SextetOf(c);
    if (sextet < 0 || padding) return false;
    group = (group << 6) | static_cast<uint32_t>(sextet);
    if (++sextets == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      sextets = 0;
    }
  }
  if (sextets == 1 || padding > 2 || (padding && sextets + padding != 4)) return false;
  if (sextets == 2) out.push_back(static_cast<uint8_t>(group >> 4));
  if (sextets == 3) {
    out.push_back(static_cast<uint8_t>(group >> 10));
    out.push_back(static_cast<uint8_t>(group >> 2));
  }
  bytes->swap(out);
  return true;
}

}  // namespace

std::string EncodePem(const std::string& label, const Bytes& der) {
  const std::string body = Base64(der);
  std::string text = "-----BEGIN " + label + "-----\n";
  for (size_t i = 0; i < body.size(); i += 64) text += body.substr(i, 64) + "\n";
  return text + "-----END " + label + "-----\n";
}

bool LooksLikePem(const Bytes& file) {
  size_t i = 0;
  while (i < file.size() && std::isspace(file[i])) ++i;
  static const std::string kBegin = "-----BEGIN ";
  return file.size() - i >= kBegin.size() &&
         std::equal(kBegin.begin(), kBegin.end(), file.begin() + static_cast<long>(i));
}

bool DecodePem(const Bytes& file, const std::string& label, Bytes* der) {
  const std::string text = TextOf(file);
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  const size_t start = text.find(begin);
  if (start == std::string::npos) return false;
  const size_t bodyStart = start + begin.size();
  const size_t stop = text.find(end, bodyStart);
  if (stop == std::string::npos) return false;
  return Unbase64(text.substr(bodyStart, stop - bodyStart), der) && !der->empty();
}
