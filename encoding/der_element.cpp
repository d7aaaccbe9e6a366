#include "encoding/der_element.h"

#include <cstring>

namespace {

constexpr int kMatchesNothing = -1;
constexpr int kMatchesAny = 0x100;

struct NamedType {
  char code[4];
  uint8_t identifier;
};

constexpr NamedType kNamedTypes[] = {
    {"BOO", 0x01}, {"INT", 0x02}, {"BIT", 0x03}, {"OCT", 0x04}, {"NUL", 0x05},
    {"OID", 0x06}, {"ENU", 0x0A}, {"UT8", 0x0C}, {"NUM", 0x12}, {"PRI", 0x13},
    {"T61", 0x14}, {"IA5", 0x16}, {"UTC", 0x17}, {"GTM", 0x18}, {"SEQ", 0x30},
    {"SET", 0x31},
};

// "CC0" is context-specific, constructed, tag 0: 0x80 + 0x20 + 0.
int TaggedIdentifier(const char* code) {
  int identifier = 0;
  switch (code[0]) {
    case 'A': identifier = 0x40; break;
    case 'C': identifier = 0x80; break;
    case 'P': identifier = 0xC0; break;
    default: return kMatchesNothing;
  }
  switch (code[1]) {
    case 'C': identifier |= 0x20; break;
    case 'P': break;
    default: return kMatchesNothing;
  }
  if (code[2] < '0' || code[2] > '9') {
    return kMatchesNothing;
  }
  return identifier + (code[2] - '0');
}

// The identifier octet a three-character type code names.
int IdentifierOfCode(const char* code) {
  if (std::memcmp(code, "ANY", 3) == 0) {
    return kMatchesAny;
  }
  for (const NamedType& type : kNamedTypes) {
    if (std::memcmp(code, type.code, 3) == 0) {
      return type.identifier;
    }
  }
  return TaggedIdentifier(code);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The template with its appended "{", read without copying it; past the end reads zero.
class TemplateText {
 public:
  TemplateText(const char* text, uint32_t length) : m_text(text), m_length(length) {}

  char At(uint32_t position) const {
    if (position < m_length) {
      return m_text[position];
    }
    return position == m_length ? '{' : '\0';
  }
  bool AtEnd(uint32_t position) const { return position > m_length; }
  static bool StartsToken(char c) { return c == '!' || c == '?'; }

 private:
  const char* m_text;
  uint32_t m_length;
};

// One "!XYZ" or "?XYZ" token read at position, which moves past it. A code cut short by
// the end of the template matches nothing.
struct Token {
  bool mandatory;
  int identifier;
};

Token ReadToken(const TemplateText& pattern, uint32_t& position) {
  Token token{pattern.At(position) == '!', kMatchesNothing};
  ++position;
  char code[3];
  for (char& c : code) {
    c = pattern.At(position);
    if (c == '\0') {
      return token;
    }
    ++position;
  }
  token.identifier = IdentifierOfCode(code);
  return token;
}

bool TokenMatches(const Token& token, const CDerElement& element) {
  if (element.IsEmpty() || token.identifier == kMatchesNothing) {
    return false;
  }
  return token.identifier == kMatchesAny || token.identifier == element.GetData()[0];
}

// Matches the group that starts at position against the run of current; on success the
// last element matched. position moves past the group either way.
bool MatchGroup(const CDerElement& current, const TemplateText& pattern, uint32_t& position,
                CDerElement& lastMatched) {
  uint32_t offset = 0;
  CDerElement element = current.NextElement(offset);
  while (true) {
    const Token token = ReadToken(pattern, position);
    const bool moreTokens = TemplateText::StartsToken(pattern.At(position));
    if (TokenMatches(token, element)) {
      lastMatched = element;
      if (!moreTokens) {
        return true;
      }
      element = current.NextElement(offset);
    } else if (token.mandatory || !moreTokens) {
      return false;
    }
  }
}

}  // namespace

bool ParseDerLength(const uint8_t* lengthOctets, uint32_t available, uint32_t& length,
                    uint32_t& lengthOctetCount) {
  if (available == 0) {
    return false;
  }
  const uint8_t first = lengthOctets[0];
  if (first < 0x80) {
    length = first;
    lengthOctetCount = 1;
    return true;
  }
  // Two further octets at most: no contents can outgrow 65535 bytes or 32 bits.
  const uint32_t following = first - 0x80u;
  if (following < 1 || following > 2 || following >= available) {
    return false;
  }
  length = 0;
  for (uint32_t i = 1; i <= following; ++i) {
    length = (length << 8) | lengthOctets[i];
  }
  lengthOctetCount = following + 1;
  return true;
}

bool CDerElement::MeasureElement(uint32_t offset, uint32_t& size) const {
  const uint32_t total = GetLength();
  if (offset >= total || total - offset < 2 || GetData()[offset] == 0) {
    return false;
  }
  uint32_t length = 0;
  uint32_t lengthOctets = 0;
  if (!ParseDerLength(GetData() + offset + 1, total - offset - 1, length, lengthOctets)) {
    return false;
  }
  // An element whose length runs past the bytes there are is an error, never the part of
  // it that is there: a value cut inside it would read as a shorter, different value.
  if (length > total - offset - 1 - lengthOctets) {
    return false;
  }
  size = 1 + lengthOctets + length;
  return true;
}

CDerElement CDerElement::GetContents() const {
  if (GetLength() < 2) {
    return CDerElement();
  }
  uint32_t length = 0;
  uint32_t lengthOctets = 0;
  if (!ParseDerLength(GetData() + 1, GetLength() - 1, length, lengthOctets) ||
      length > GetLength() - 1 - lengthOctets) {
    return CDerElement();
  }
  return CDerElement(m_bytes.Mid(1 + lengthOctets, length));
}

CDerElement CDerElement::GetChild(uint32_t index) const {
  uint32_t offset = 0;
  for (uint32_t counter = 0;; ++counter) {
    uint32_t size = 0;
    if (!MeasureElement(offset, size)) {
      return CDerElement();
    }
    if (counter == index) {
      return CDerElement(m_bytes.Mid(offset, size));
    }
    offset += size;
  }
}

CDerElement CDerElement::NextElement(uint32_t& offset) const {
  uint32_t size = 0;
  if (!MeasureElement(offset, size)) {
    return CDerElement();
  }
  CDerElement element(m_bytes.Mid(offset, size));
  // The element lies wholly within the bytes, so the offset stays within them too.
  offset += size;
  return element;
}

CDerElement CDerElement::Extract(const char* pattern) const {
  const size_t length = pattern == nullptr ? 0 : std::strlen(pattern);
  return Extract(pattern, length > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(length));
}

CDerElement CDerElement::Extract(const CSecureBuffer& pattern) const {
  return Extract(reinterpret_cast<const char*>(pattern.GetData()),
                 pattern.GetLength() > 0xFFFFFFFEu ? 0xFFFFFFFEu : pattern.GetLength());
}

CDerElement CDerElement::Extract(const char* text, uint32_t textLength) const {
  const TemplateText pattern(text, textLength);
  CDerElement current = *this;
  uint32_t position = 0;
  while (!pattern.AtEnd(position)) {
    const char c = pattern.At(position);
    if (c == '{') {
      current = current.GetContents();
      ++position;
    } else if (TemplateText::StartsToken(c)) {
      CDerElement matched;
      if (!MatchGroup(current, pattern, position, matched)) {
        return CDerElement();
      }
      current = matched;
    } else if (HexDigitValue(c) >= 0) {
      current = current.GetChild(static_cast<uint32_t>(HexDigitValue(c)));
      ++position;
    } else {
      ++position;
    }
  }
  return current;
}

const char* const kCertificateTemplates[kCertificateFieldCount] = {
    "!SEQ{!SEQ{?CC0{!INT",
    "!SEQ{!SEQ{?CC0!INT",
    "!SEQ{!SEQ{?CC0!INT!SEQ",
    "!SEQ{!SEQ{?CC0!INT!SEQ!SEQ",
    "!SEQ{!SEQ{?CC0!INT!SEQ!ANY!SEQ",
    "!SEQ{!SEQ{?CC0!INT!SEQ!ANY!SEQ!SEQ",
    "!SEQ{!SEQ{?CC0!INT!SEQ!ANY!SEQ!ANY!SEQ",
    "!SEQ{!SEQ{?CC0!INT!SEQ!ANY!SEQ!ANY!SEQ?CP1",
    "!SEQ{!SEQ{?CC0!INT!SEQ!ANY!SEQ!ANY!SEQ?CP1?CP2",
    "!SEQ{!SEQ{?CC0!INT!SEQ!ANY!SEQ!ANY!SEQ?CP1?CP2?CC3{!SEQ",
};
