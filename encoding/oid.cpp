#include "encoding/oid.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr uint32_t kMaxArcs = 16;

// The arc at text, as strtol reads it; false for no digits, a negative value, or one
// beyond a signed 32-bit number (which strtol with a 32-bit long reports as out of range).
bool ReadArc(const char*& text, uint32_t& arc) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || value < 0 || value > INT32_MAX) {
    return false;
  }
  text = end;
  arc = static_cast<uint32_t>(value);
  return true;
}

// The arcs of the dotted text, or false for text that is not an object identifier.
bool ReadArcs(const char* text, uint32_t (&arcs)[kMaxArcs], uint32_t& count) {
  count = 0;
  if (text == nullptr || *text == '\0') {
    return false;
  }
  while (*text != '\0') {
    if (count == kMaxArcs || !ReadArc(text, arcs[count])) {
      return false;
    }
    ++count;
    if (*text == '.') {
      ++text;
    } else if (*text != '\0') {
      return false;
    }
  }
  return count >= 2;
}

// False when memory ran out: an arc is never empty, so a short result shows it.
bool AppendArc(CSecureBuffer& contents, uint32_t arc) {
  const CSecureBuffer encoded = EncodeOidArc(arc);
  const uint32_t before = contents.GetLength();
  contents.Append(encoded);
  return encoded.GetLength() != 0 && contents.GetLength() == before + encoded.GetLength();
}

}  // namespace

CSecureBuffer EncodeOidArc(uint32_t arc) {
  uint8_t groups[5];
  uint32_t first = sizeof(groups) - 1;
  groups[first] = static_cast<uint8_t>(arc & 0x7F);
  for (arc >>= 7; arc != 0; arc >>= 7) {
    groups[--first] = static_cast<uint8_t>((arc & 0x7F) | 0x80);
  }
  return CSecureBuffer(groups + first, sizeof(groups) - first);
}

bool EncodeOid(const char* dottedText, CSecureBuffer& output) {
  uint32_t arcs[kMaxArcs];
  uint32_t count = 0;
  if (!ReadArcs(dottedText, arcs, count)) {
    return false;
  }
  // The first two arcs share one subidentifier, 40 * X + Y. Below 128 that is the single
  // byte of every identifier in use; larger values are written in base 128 like any
  // other arc, and a sum beyond 32 bits is refused.
  const uint64_t combined = uint64_t{40} * arcs[0] + arcs[1];
  if (combined > UINT32_MAX) {
    return false;
  }
  CSecureBuffer contents;
  if (!AppendArc(contents, static_cast<uint32_t>(combined))) {
    return false;
  }
  for (uint32_t i = 2; i < count; ++i) {
    if (!AppendArc(contents, arcs[i])) {
      return false;
    }
  }
  output = contents;
  return true;
}
