/*
 * Converts text between UTF-16 and UTF-8 one code point at a time, with char32_t as the meeting
 * point of both directions. Each public function loops over its input, decodes a code point and
 * hands it to an Append helper, which checks nothing itself. Validity is therefore settled on the
 * decoding side, where bad input becomes U+FFFD or, in Utf8ToUtf16, ends the conversion.
 */
#include "platform/utf16.h"

namespace qzr_text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(WString& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<WCHAR>(c);
  } else {
    // Surrogates carry the 20 bits left after this subtraction: U+1F600 becomes 0xF600, which
    // splits into 0x3D and 0x200 and gives D83D DE00.
    c -= 0x10000;
    out += static_cast<WCHAR>(0xD800 + (c >> 10));
    out += static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
  }
}

// Decodes one code point at `pos`; returns false (and advances by one byte) when the
// sequence is malformed, overlong, a surrogate or beyond U+10FFFF.
bool DecodeUtf8(const std::string& text, size_t& pos, char32_t& c) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t extra;
  // Smallest value that needs this many bytes; C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  char32_t min;
  if (lead < 0x80) {
    c = lead;
    ++pos;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, min = 0x80, c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, min = 0x800, c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, min = 0x10000, c = lead & 0x07;
  } else {
    ++pos;
    return false;
  }
  // The last byte needed is at pos + extra, so a sequence cut off by the end of the text fails
  // before any read past it.
  if (pos + extra >= text.size()) {
    ++pos;
    return false;
  }
  for (size_t i = 1; i <= extra; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return false;
    }
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return false;
  }
  pos += extra + 1;
  return true;
}

}  // namespace

std::string Utf16ToUtf8(const WString& text) {
  std::string out;
  // A lower bound, since each 16-bit unit yields at least one byte.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16ToUtf8(const WCHAR* text) {
  return text ? Utf16ToUtf8(WString(text)) : std::string();
}

bool Utf8ToUtf16(const std::string& text, WString& out) {
  out.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c;
    if (!DecodeUtf8(text, pos, c)) return false;
    AppendUtf16(out, c);
  }
  return true;
}

WString Utf8ToUtf16Lenient(const std::string& text) {
  WString out;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c;
    // c is used only after a successful decode. A failure skips one byte, so E2 82 41 gives two
    // U+FFFD and then "A".
    AppendUtf16(out, DecodeUtf8(text, pos, c) ? c : kReplacement);
  }
  return out;
}

}  // namespace qzr_text
