// Text conversions between the 16-bit strings of the Win32 surface and UTF-8: what Linux
// file names, environment variables and terminals use, and what ksptool reads and
// writes on both targets.
#pragma once

#include <string>

#include "platform/win32.h"

namespace qzr_text {

// Unpaired surrogates become U+FFFD: file names and messages must still come out.
std::string Utf16ToUtf8(const WString& text);
std::string Utf16ToUtf8(const WCHAR* text);

// False when the bytes are not well-formed UTF-8; `out` then holds what came before.
bool Utf8ToUtf16(const std::string& text, WString& out);

// Malformed sequences become U+FFFD.
WString Utf8ToUtf16Lenient(const std::string& text);

}  // namespace qzr_text
