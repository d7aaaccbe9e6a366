// Base64 with the standard alphabet and padding, as PEM files carry DER.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string EncodeBase64(const uint8_t* data, size_t size);

// The most bytes that `size` characters of base64 can give.
constexpr size_t Base64DecodedCapacity(size_t size) { return size / 4 * 3 + 2; }

// Decodes into `out`, which has room for Base64DecodedCapacity(size) bytes; `written` is
// how many came out. White space is passed over; any other character outside the
// alphabet, padding before the end, too much padding or a lone last character is
// refused.
bool DecodeBase64(const char* text, size_t size, uint8_t* out, size_t& written);

// As DecodeBase64, but every character outside the alphabet (padding included) is passed
// over and bits short of a whole byte at the end are dropped: nothing is refused.
void DecodeBase64SkippingOthers(const char* text, size_t size, uint8_t* out, size_t& written);
