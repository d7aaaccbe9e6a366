/*
 * Extracts the RSA modulus and exponent from a DER certificate. It finds the subject public key's
 * bit string, parses the content as DER of its own, and hands both integers back without leading
 * zeros.
 */
#include "operations/certificate_public_key.h"

#include <string>

#include "encoding/der_element.h"

CSecureBuffer StripLeadingZeros(const CSecureBuffer& value) {
  // The last byte is always kept: 00 01 00 01 becomes 01 00 01, while 00 00 becomes 00. DER puts a
  // zero before an integer whose top bit is set, so a 2048-bit modulus comes in as 257 bytes and
  // leaves as 256.
  uint32_t skip = 0;
  while (skip + 1 < value.GetLength() && value.GetData()[skip] == 0) ++skip;
  return value.Mid(skip, 0xFFFFFFFF);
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
  // Both values are tested before either output is assigned, so a failure here leaves the caller's
  // buffers unchanged.
  if (modulusValue.IsEmpty() || exponentValue.IsEmpty()) return false;
  modulus = StripLeadingZeros(modulusValue.GetBytes());
  exponent = StripLeadingZeros(exponentValue.GetBytes());
  return true;
}
