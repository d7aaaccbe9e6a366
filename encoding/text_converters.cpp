/*
 * Converts between UTF-8 bytes and 16-bit units, replacing the output's old contents. The decoder
 * carries two things from byte to byte, the continuation bytes still due and the bits gathered so
 * far; the encoder treats each unit alone.
 */
#include "encoding/text_converters.h"

namespace {

constexpr WCHAR kReplacement = 0xFFFD;

}  // namespace

void Utf8ToUtf16(WString& out, const std::string& in) {
  out.clear();
  unsigned pending = 0;
  uint16_t accumulator = 0;
  for (char c : in) {
    const uint8_t byte = static_cast<uint8_t>(c);
    if (byte <= 0x7F) {
      if (pending != 0) {
        // One replacement stands for the whole unfinished sequence; the ASCII byte that ended it
        // is still output below.
        out.push_back(kReplacement);
        pending = 0;
      }
      out.push_back(static_cast<WCHAR>(byte));
    } else if (byte <= 0xBF) {
      if (pending == 0) {
        out.push_back(kReplacement);
        continue;
      }
      // E2 82 AC gathers 0x2, 0x82, then 0x20AC, which is output when pending reaches 0.
      accumulator = static_cast<uint16_t>((accumulator << 6) | (byte & 0x3F));
      if (--pending == 0) out.push_back(static_cast<WCHAR>(accumulator));
    } else if (byte <= 0xDF) {
      // A lead byte while a sequence is pending drops the unfinished one silently.
      pending = 1;
      accumulator = byte & 0x1F;
    } else if (byte <= 0xEF) {
      pending = 2;
      accumulator = byte & 0x0F;
    } else if (byte <= 0xF7) {
      pending = 3;
      accumulator = byte & 0x07;
    } else {
      out.push_back(kReplacement);
      pending = 0;
    }
  }
  if (pending != 0) out.push_back(kReplacement);
}

void Utf16ToUtf8(std::string& out, const WString& in) {
  out.clear();
  for (WCHAR unit : in) {
    const uint16_t u = static_cast<uint16_t>(unit);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      // A lone surrogate passes here too: D83D gives ED A0 BD.
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
}
