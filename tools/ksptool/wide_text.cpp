/*
 * Both directions go through single code points: NextCodePoint decodes UTF-8 and WideFromUtf8
 * splits large values into surrogate pairs, while Utf8FromWide joins pairs and AppendUtf8 encodes
 * them. What cannot be decoded becomes kReplacement.
 */
#include "tools/ksptool/wide_text.h"

namespace {

const char32_t kReplacement = 0xFFFD;

// The code point starting at text[i]; i moves past it.
char32_t NextCodePoint(const std::string& text, size_t& i) {
  // At least this byte is consumed on every call, which is what lets the loop in WideFromUtf8 end.
  const unsigned char lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  size_t extra = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07;
  } else {
    return kReplacement;
  }
  for (size_t k = 0; k < extra; ++k) {
    // The byte that breaks the sequence is not consumed, so the next call starts with it: C3 41
    // gives U+FFFD and then "A".
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      return kReplacement;
    }
    value = (value << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  // The smallest value that needs 0, 1, 2 or 3 extra bytes. A smaller one was encoded too long: C0
  // 80 decodes to 0, below 0x80, and is replaced.
  static const char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (value < kSmallest[extra] || value > 0x10FFFF || surrogate) return kReplacement;
  return value;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

WString WideFromUtf8(const std::string& text) {
  WString wide;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, i);
    if (c < 0x10000) {
      wide.push_back(static_cast<WCHAR>(c));
    } else {
      // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten,
      // 0x200, give DE00.
      wide.push_back(static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return wide;
}

std::string Utf8FromWide(const WString& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char16_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      const char32_t low = static_cast<char16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // Surrogates still here had no partner. Only the one unit is replaced, and the unit after it
    // is read in its own turn.
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf8FromWide(const WCHAR* text) {
  return text ? Utf8FromWide(WString(text)) : std::string();
}
