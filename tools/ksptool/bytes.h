// The byte strings of the tool: files, DER, blobs, signatures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline std::string TextOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// The 32-bit little-endian fields of the CNG key blobs. ReadUint32Le needs four bytes at
// `offset`.
inline uint32_t ReadUint32Le(const Bytes& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}
inline void AppendUint32Le(Bytes& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// ASCII letters in lower case: the tool's names on the command line are case-insensitive.
std::string LowerCase(std::string text);

// Lower-case hexadecimal, optionally with a separator between bytes.
std::string HexOf(const Bytes& bytes, const char* separator = "");
