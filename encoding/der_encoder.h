// Writes one DER element: identifier octets, length octets, contents.
#pragma once

#include <cstdint>

#include "encoding/secure_buffer.h"

// identifier is the complete identifier octets as one number, written big-endian in as
// few bytes as hold it (0x30 gives 30, 0xBF20 gives BF 20). Lengths below 128 take one
// octet; longer ones 81, 82, 83 or 84 and the length in 1 to 4 bytes. An empty buffer
// means memory ran out.
CSecureBuffer EncodeDerElement(uint32_t identifier, const CSecureBuffer& contents);

// The element whose contents are first followed by second, as EncodeDerElement of the two
// joined, without making the joined contents on their own.
CSecureBuffer EncodeDerElement(uint32_t identifier, const CSecureBuffer& first,
                               const CSecureBuffer& second);
