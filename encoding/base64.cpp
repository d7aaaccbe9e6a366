/*
 * Turns bytes into padded base64 text and back. Both decoding functions share Decode, which
 * gathers four sextets into a 24-bit group, writes three bytes, and settles a shorter last group
 * after the loop. Text that strict mode accepts gives the same bytes in both modes.
 */
#include "encoding/base64.h"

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

// The one decoder; `strict` says whether what lies outside the alphabet may be refused.
bool Decode(const char* text, size_t size, bool strict, uint8_t* out, size_t& written) {
  written = 0;
  volatile uint32_t group = 0;  // may hold key material: wiped below
  int sextets = 0;
  int padding = 0;
  bool wellFormed = true;
  for (size_t i = 0; i < size && wellFormed; ++i) {
    const int sextet = SextetOf(text[i]);
    if (sextet < 0) {
      if (!strict || std::isspace(static_cast<unsigned char>(text[i]))) continue;
      wellFormed = text[i] == '=';
      ++padding;
      continue;
    }
    wellFormed = padding == 0;
    group = (group << 6) | static_cast<uint32_t>(sextet);
    if (++sextets == 4) {
      out[written++] = static_cast<uint8_t>(group >> 16);
      out[written++] = static_cast<uint8_t>(group >> 8);
      out[written++] = static_cast<uint8_t>(group);
      group = 0;
      sextets = 0;
    }
  }
  // Padding may be left out, but if present it must fill the group: two sextets take "==", three
  // take "=", a whole group none. A lone sextet has 6 bits, too few for a byte.
  if (strict && (sextets == 1 || padding > 2 || (padding && sextets + padding != 4))) {
    wellFormed = false;
  }
  // Of the 12 bits the upper 8 make the byte; the lower 4 are dropped whatever their value.
  if (sextets == 2) out[written++] = static_cast<uint8_t>(group >> 4);
  if (sextets == 3) {
    out[written++] = static_cast<uint8_t>(group >> 10);
    out[written++] = static_cast<uint8_t>(group >> 2);
  }
  group = 0;
  // After a refusal `written` still counts the bytes already put in `out`.
  return wellFormed;
}

}  // namespace

std::string EncodeBase64(const uint8_t* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; i += 3) {
    // Missing bytes count as zero: the single byte 0x4D gives sextets 19 and 16, so "TQ==".
    const uint32_t a = data[i];
    const uint32_t b = i + 1 < size ? data[i + 1] : 0;
    const uint32_t c = i + 2 < size ? data[i + 2] : 0;
    const uint32_t group = (a << 16) | (b << 8) | c;
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(i + 1 < size ? kAlphabet[(group >> 6) & 63] : '=');
    text.push_back(i + 2 < size ? kAlphabet[group & 63] : '=');
  }
  return text;
}

bool DecodeBase64(const char* text, size_t size, uint8_t* out, size_t& written) {
  return Decode(text, size, true, out, written);
}

void DecodeBase64SkippingOthers(const char* text, size_t size, uint8_t* out, size_t& written) {
  Decode(text, size, false, out, written);
}
