#include "encoding/oid.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr uint32_t kMaxArcs = 16;

// Plain decimal digits, the form of every identifier in use, read without strtol (most
// of the cost of a conversion made at every signature); false past the signed 32-bit
// range, where strtol's value is out of range too.
bool ReadDigits(const char*& text, uint32_t& arc) {
  uint64_t value = 0;
  const char* at = text;
  for (; *at >= '0' && *at <= '9'; ++at) {
    value = value * 10 + static_cast<uint64_t>(*at - '0');
    if (value > INT32_MAX) {
      return false;
    }
  }
  text = at;
  arc = static_cast<uint32_t>(value);
  return true;
}

// The arc at text, as strtol reads it; false for no digits, a negative value, or one
// beyond a signed 32-bit number (which strtol with a 32-bit long reports as out of range).
bool ReadArc(const char*& text, uint32_t& arc) {
  if (*text >= '0' && *text <= '9') {
    return ReadDigits(text, arc);
  }
  // Leading white space and a sign, as strtol takes them.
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

// The base-128 groups of one arc, written into groups from the back; the index of the
// first group. Five groups hold any 32-bit arc.
constexpr uint32_t kMaxArcBytes = 5;

uint32_t WriteArcGroups(uint32_t arc, uint8_t (&groups)[kMaxArcBytes]) {
  uint32_t first = kMaxArcBytes - 1;
  groups[first] = static_cast<uint8_t>(arc & 0x7F);
  for (arc >>= 7; arc != 0; arc >>= 7) {
    groups[--first] = static_cast<uint8_t>((arc & 0x7F) | 0x80);
  }
  return first;
}

// The arc's groups behind the contents written so far. The contents are gathered on the
// stack and become a buffer once, at the end: a signature converts its identifier every
// time, and a buffer per arc was most of its cost.
void AppendArc(uint8_t* contents, uint32_t& length, uint32_t arc) {
  uint8_t groups[kMaxArcBytes];
  const uint32_t first = WriteArcGroups(arc, groups);
  for (uint32_t i = first; i < kMaxArcBytes; ++i) contents[length++] = groups[i];
}

}  // namespace

CSecureBuffer EncodeOidArc(uint32_t arc) {
  uint8_t groups[kMaxArcBytes];
  const uint32_t first = WriteArcGroups(arc, groups);
  return CSecureBuffer(groups + first, kMaxArcBytes - first);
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
  uint8_t contents[kMaxArcs * kMaxArcBytes];
  uint32_t length = 0;
  AppendArc(contents, length, static_cast<uint32_t>(combined));
  for (uint32_t i = 2; i < count; ++i) {
    AppendArc(contents, length, arcs[i]);
  }
  const CSecureBuffer encoded(contents, length);
  // A buffer that could not be made is empty, and the contents never are.
  if (encoded.GetLength() != length) {
    return false;
  }
  output = encoded;
  return true;
}
