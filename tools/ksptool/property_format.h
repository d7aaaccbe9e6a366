// Provider and key property values in words: text values as text, numbers with their
// meaning ("Key Usage" as the usages allowed, "Lengths" as minimum, maximum, increment
// and default).
#pragma once

#include <string>

#include "platform/win32.h"
#include "tools/ksptool/bytes.h"

std::string FormatProviderProperty(const WString& name, const Bytes& value);
std::string FormatKeyProperty(const WString& name, const Bytes& value);

// The words of a "Key Usage" value: "sign, decrypt".
std::string DescribeKeyUsage(DWORD usage);
