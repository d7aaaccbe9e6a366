#include "encoding/certificate_public_key.h"

#include <string>

#include "encoding/der_element.h"

CSecureBuffer StripLeadingZeros(const CSecureBuffer& value) {
  uint32_t skip = 0;
  while (skip + 1 < value.GetLength() && value.GetData()[skip] == 0) ++skip;
  return value.Mid(skip, 0xFFFFFFFF);
}

bool ReadCertificateSubject(const CSecureBuffer& certificate, CSecureBuffer& subject) {
  // The fields of the TBSCertificate, walked as whole elements: the optional [0] version,
  // then serial number, signature algorithm, issuer, validity and subject.
  const CDerElement fields = CDerElement(certificate).Extract("!SEQ{!SEQ");
  uint32_t offset = 0;
  CDerElement field = fields.NextElement(offset);
  if (!field.IsEmpty() && field.GetData()[0] == 0xA0) field = fields.NextElement(offset);
  for (int skipped = 0; skipped < 4 && !field.IsEmpty(); ++skipped) {
    field = fields.NextElement(offset);
  }
  // A Name is a SEQUENCE.
  if (field.IsEmpty() || field.GetData()[0] != 0x30) return false;
  subject = field.GetBytes();
  return true;
}

bool ReadCertificatePublicKey(const CSecureBuffer& certificate, CSecureBuffer& modulus,
                              CSecureBuffer& exponent) {
  const std::string bitStringPath =
      std::string(kCertificateTemplates[kCertificateSubjectPublicKeyInfo]) + "{!SEQ!BIT";
  const CDerElement bitString = CDerElement(certificate).Extract(bitStringPath.c_str());
  // The first octet counts the unused bits; the RSAPublicKey follows it.
  if (bitString.GetLength() < 2) return false;
  const CDerElement publicKey(bitString.GetBytes().Mid(1, 0xFFFFFFFF));
  const CDerElement modulusValue = publicKey.Extract("!SEQ{!INT");
  const CDerElement exponentValue = publicKey.Extract("!SEQ{!INT!INT");
  if (modulusValue.IsEmpty() || exponentValue.IsEmpty()) return false;
  modulus = StripLeadingZeros(modulusValue.GetBytes());
  exponent = StripLeadingZeros(exponentValue.GetBytes());
  return true;
}
