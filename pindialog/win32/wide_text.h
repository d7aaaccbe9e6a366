// UTF-8 texts of the library as the UTF-16 that the Windows controls show.
#pragma once

#include <string>

std::wstring WideFromUtf8(const std::string& text);
