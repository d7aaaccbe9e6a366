/*
 * Turns subject text into a DER Name and a DER Name into text, both by way of one attribute table.
 * Encoding splits the text at unescaped commas, checks each part and wraps it as a SET holding one
 * SEQUENCE of type and value. Describing walks the same levels with nested readers and puts values
 * in as they stand, without escapes.
 */
#include "tools/ksptool/distinguished_name.h"

#include <cctype>
#include <vector>

#include "tools/ksptool/der_reader.h"
#include "tools/ksptool/der_writer.h"
#include "tools/ksptool/tool_failure.h"

namespace {

// The string tag decides both how a value is encoded and which check it must pass: the
// PrintableString characters, ASCII, or no character check for UTF-8.
struct NameAttribute {
  const char* shortName;
  const char* oid;
  uint8_t stringTag;
};

const NameAttribute kAttributes[] = {
    {"CN", "2.5.4.3", der::kUtf8String},
    {"C", "2.5.4.6", der::kPrintableString},
    {"L", "2.5.4.7", der::kUtf8String},
    {"ST", "2.5.4.8", der::kUtf8String},
    {"O", "2.5.4.10", der::kUtf8String},
    {"OU", "2.5.4.11", der::kUtf8String},
    {"serialNumber", "2.5.4.5", der::kPrintableString},
    {"emailAddress", "1.2.840.113549.1.9.1", der::kIa5String},
    {"DC", "0.9.2342.19200300.100.1.25", der::kIa5String},
};

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// A backslash is dropped and the character after it taken literally; one at the very end is kept.
// "O=A\, B,C=CZ" gives "O=A, B" and "C=CZ". There is always at least one part, so empty text gives
// one empty part, which the encoder rejects.
std::vector<std::string> SplitUnescaped(const std::string& text) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      parts.back().push_back(text[++i]);
    } else if (text[i] == ',') {
      parts.emplace_back();
    } else {
      parts.back().push_back(text[i]);
    }
  }
  return parts;
}

const NameAttribute* FindByName(const std::string& name) {
  for (const NameAttribute& attribute : kAttributes) {
    if (name == attribute.shortName) return &attribute;
  }
  return nullptr;
}

bool IsPrintable(const std::string& text) {
  // The unsigned type matters: std::isalnum is undefined for the negative values a plain char can
  // hold.
  for (unsigned char c : text) {
    if (!std::isalnum(c) && std::string(" '()+,-./:=?").find(static_cast<char>(c)) == std::string::npos) {
      return false;
    }
  }
  return true;
}

bool IsAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

Bytes EncodeAttribute(const std::string& part) {
  // The first "=" separates type and value, so the value may contain further ones.
  const size_t equals = part.find('=');
  if (equals == std::string::npos) FailUsage("subject part \"" + part + "\" has no \"=\"");
  const std::string type = Trim(part.substr(0, equals));
  const std::string value = Trim(part.substr(equals + 1));
  // Matching is case-sensitive: "CN" is found, "cn" is not.
  const NameAttribute* attribute = FindByName(type);
  if (!attribute) {
    FailUsage("unknown subject attribute \"" + type +
              "\"; use CN, C, L, ST, O, OU, serialNumber, emailAddress or DC");
  }
  if (value.empty()) FailUsage("subject attribute " + type + " has an empty value");
  if (attribute->stringTag == der::kPrintableString && !IsPrintable(value)) {
    FailUsage("subject attribute " + type + " allows only letters, digits and simple punctuation");
  }
  if (attribute->stringTag == der::kIa5String && !IsAscii(value)) {
    FailUsage("subject attribute " + type + " allows ASCII text only");
  }
  if (type == "C" && value.size() != 2) FailUsage("subject attribute C must be a two-letter country code");
  return der::Set({der::Sequence({der::Oid(attribute->oid), der::Element(attribute->stringTag, BytesOf(value))})});
}

}  // namespace

Bytes EncodeDistinguishedName(const std::string& text) {
  Bytes rdns;
  for (const std::string& part : SplitUnescaped(text)) {
    if (Trim(part).empty()) FailUsage("the subject \"" + text + "\" has an empty part");
    Append(rdns, EncodeAttribute(part));
  }
  // The number of parts is known only at run time, so they are joined beforehand and wrapped with
  // Element; Sequence takes a fixed list.
  return der::Element(der::kSequence, rdns);
}

std::string DescribeDistinguishedName(const Bytes& der) {
  CDerReader outer(der);
  DerItem name;
  if (!outer.Next(0x30, &name)) return std::string();
  std::string text;
  CDerReader rdns(name);
  DerItem rdn;
  while (rdns.Next(0x31, &rdn)) {
    CDerReader attributes(rdn);
    DerItem attribute;
    while (attributes.Next(0x30, &attribute)) {
      CDerReader fields(attribute);
      DerItem oid, value;
      if (!fields.Next(0x06, &oid) || !fields.Next(&value)) return std::string();
      std::string type;
      for (const NameAttribute& known : kAttributes) {
        // Both sides are whole elements, tag and length included, so the dotted text is encoded
        // before comparing.
        if (der::Oid(known.oid) == oid.Whole()) type = known.shortName;
      }
      if (type.empty()) type = "OID." + HexOf(oid.Contents());
      if (!text.empty()) text += ", ";
      text += type + "=" + TextOf(value.Contents());
    }
  }
  // The loop also stops at a malformed element or one that is not a SET; only a reader at its end
  // shows that the whole name was read.
  return rdns.AtEnd() ? text : std::string();
}
