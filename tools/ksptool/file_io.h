// Whole files in and out; a failure ends the command with kExitFile and the reason.
#pragma once

#include <string>

#include "tools/ksptool/bytes.h"

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
void WriteFileText(const std::string& path, const std::string& text);
