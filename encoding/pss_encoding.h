// EMSA-PSS (RFC 8017, 9.1.1) of a hash, made by the provider for a token that signs only
// raw RSA blocks. The hash, the mask generation and the salt come from the platform.
#pragma once

#include <cstdint>

#include "encoding/secure_buffer.h"
#include "platform/cng.h"

// Whether a salt of saltLength bytes leaves room, beside a hash of hashLength bytes, in
// the encoded message of a key of modulusBits bits (modulusBits - 1 bits of it).
bool PssSaltFits(uint32_t saltLength, uint32_t hashLength, uint32_t modulusBits);

// The block that the raw RSA operation of a key of modulusBits bits signs: the encoded
// message of hash, masked with MGF1 of the same algorithm (a BCrypt hash name, "SHA256",
// whose digests are as long as hash), with a fresh random salt of saltLength bytes, and
// left-padded with zeros to the modulus length. NTE_INVALID_PARAMETER when the salt does
// not fit, NTE_FAIL when the platform refuses a step, NTE_NO_MEMORY; block is untouched
// then.
SECURITY_STATUS EncodePss(const CSecureBuffer& hash, const WCHAR* algorithm,
                          uint32_t saltLength, uint32_t modulusBits, CSecureBuffer& block);
