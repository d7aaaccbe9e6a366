// The scrambled form of the PKCS #11 module file name in the "Provider" registry value:
// byte i of the value, widened to 16 bits, is combined by exclusive or with character
// i mod 10 of a fixed ten-character key, giving character i of the name. The provider
// reads the value; tests and tools write it with the same key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32.h"

// One character per byte.
WString UnscrambleModuleName(const uint8_t* bytes, size_t count);

// The value that unscrambles to `name`. False when a character cannot be expressed as a
// byte under its key character (its high byte differs from the key's); `bytes` is then
// unchanged.
bool ScrambleModuleName(const WString& name, std::vector<uint8_t>* bytes);
