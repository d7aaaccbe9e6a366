// Reads values out of DER encodings with path templates such as "!SEQ{!INT!INT".
#pragma once

#include <cstdint>

#include "encoding/secure_buffer.h"

// Length octets at lengthOctets, of which available bytes exist: a first octet below
// 0x80 is the length, 0x81 and 0x82 are followed by one and two length octets. 0x80
// (indefinite) and 0x83 and above are refused, as are length octets past the data.
bool ParseDerLength(const uint8_t* lengthOctets, uint32_t available, uint32_t& length,
                    uint32_t& lengthOctetCount);

// One DER element or a run of consecutive elements, held as a sub-range of the encoding
// it came from: nothing is copied while a template is followed. Every failure gives an
// empty element, and no input makes the reader look outside its bytes.
//
// Template language, left to right ("{" is always appended, so the result is the
// contents of the element reached):
//   "{"          descend into the current element's contents;
//   "0".."F"     select the element with that index in the current run;
//   "!XYZ"/"?XYZ" a group of tokens matched one after another against the current run
//                from its first element, "!" mandatory and "?" optional; the current
//                element becomes the last one matched;
//   anything else is ignored.
// Type codes: ANY BOO INT BIT OCT NUL OID ENU UT8 NUM PRI T61 IA5 UTC GTM SEQ SET, and
// tagged codes of class A/C/P, C(onstructed)/P(rimitive) and tag number 0..9 ("CC0" is
// the identifier 0xA0).
class CDerElement {
 public:
  CDerElement() = default;
  explicit CDerElement(const CSecureBuffer& bytes) : m_bytes(bytes) {}

  const CSecureBuffer& GetBytes() const { return m_bytes; }
  const uint8_t* GetData() const { return m_bytes.GetData(); }
  uint32_t GetLength() const { return m_bytes.GetLength(); }
  bool IsEmpty() const { return m_bytes.GetLength() == 0; }

  // Contents of the first element of the current bytes.
  CDerElement GetContents() const;
  // The whole element (identifier, length octets, contents) with that index in the run.
  CDerElement GetChild(uint32_t index) const;
  // The whole element at offset, moving offset past it; offset stays when none is there.
  CDerElement NextElement(uint32_t& offset) const;
  // An empty result is a template that did not match, or an element without contents.
  CDerElement Extract(const char* pattern) const;
  CDerElement Extract(const CSecureBuffer& pattern) const;

 private:
  CDerElement Extract(const char* pattern, uint32_t patternLength) const;
  // Identifier, length octets and contents of the element at offset; false when there is
  // none or its length runs past the end of the bytes.
  bool MeasureElement(uint32_t offset, uint32_t& size) const;

  CSecureBuffer m_bytes;
};

// Prefixes reaching the fields of an X.509 TBSCertificate. Extract of a prefix alone gives
// the field's contents; a further path such as "{!SEQ!BIT" reaches inside the field.
enum CertificateField : uint32_t {
  kCertificateVersion = 0,
  kCertificateSerialNumber = 1,
  kCertificateSignatureAlgorithm = 2,
  kCertificateIssuer = 3,
  kCertificateValidity = 4,
  kCertificateSubject = 5,
  kCertificateSubjectPublicKeyInfo = 6,
  kCertificateIssuerUniqueId = 7,
  kCertificateSubjectUniqueId = 8,
  kCertificateExtensions = 9,
  kCertificateFieldCount = 10
};

extern const char* const kCertificateTemplates[kCertificateFieldCount];
