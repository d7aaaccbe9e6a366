// Text between CNG (16-bit wide strings) and the token (UTF-8 bytes).
//
// Both directions work unit by unit and never fail: what cannot be decoded becomes
// U+FFFD, and every wide string, lone surrogates included, survives a round trip through
// Utf16ToUtf8 and back.
#pragma once

#include <string>

#include "platform/win32.h"

// Bytes of a sequence that is cut short, stray continuation bytes and bytes that can
// never start a sequence each give U+FFFD. A four-byte sequence leaves the low 16 bits
// of its code point; overlong forms are not refused.
void Utf8ToUtf16(WString& out, const std::string& in);

// Each unit on its own: one, two or three bytes; surrogates take three bytes each.
void Utf16ToUtf8(std::string& out, const WString& in);
