// Object identifiers from dotted text to the contents octets of a DER OBJECT IDENTIFIER.
#pragma once

#include <cstdint>

#include "encoding/secure_buffer.h"

// One arc in base 128, most significant group first, every byte but the last with bit 7
// set: 840 gives 86 48.
CSecureBuffer EncodeOidArc(uint32_t arc);

// "1.2.840.113549.2.5" gives 2A 86 48 86 F7 0D 02 05. Each arc is read as strtol reads a
// decimal number and must lie in 0..2^31-1 and be followed by "." or the end; 2 to 16
// arcs. A text that ends right after a "." ends there. On failure the output is untouched.
bool EncodeOid(const char* dottedText, CSecureBuffer& output);
