// Conversions between the UTF-8 of the command line and files and the 16-bit text of
// the CNG interface.
#pragma once

#include <string>

#include "platform/win32.h"

// Malformed input becomes U+FFFD; nothing is refused.
WString WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const WString& text);
std::string Utf8FromWide(const WCHAR* text);
