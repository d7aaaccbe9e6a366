#include "encoding/certificate_public_key.h"

#include <cstring>
#include <string>

#include "encoding/der_element.h"
#include "encoding/ec_curve.h"

namespace {

// 1.2.840.10045.2.1, id-ecPublicKey: the algorithm of an EC key on any curve; the curve is
// in the parameters.
const uint8_t kEcPublicKeyOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

// The first octet of an uncompressed point. A token's CKA_EC_POINT and a CNG blob hold X
// and Y both, so a compressed point (02, 03) would need the curve arithmetic to use.
constexpr uint8_t kUncompressedPoint = 0x04;

// A path below the certificate's SubjectPublicKeyInfo: "{!SEQ{!OID" is its algorithm.
CDerElement PublicKeyInfoPart(const CSecureBuffer& certificate, const char* path) {
  const std::string fullPath =
      std::string(kCertificateTemplates[kCertificateSubjectPublicKeyInfo]) + path;
  return CDerElement(certificate).Extract(fullPath.c_str());
}

bool IsEcPublicKeyAlgorithm(const CDerElement& algorithm) {
  return algorithm.GetLength() == sizeof kEcPublicKeyOid &&
         std::memcmp(algorithm.GetData(), kEcPublicKeyOid, sizeof kEcPublicKeyOid) == 0;
}

}  // namespace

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
  const CDerElement bitString = PublicKeyInfoPart(certificate, "{!SEQ!BIT");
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

bool ReadCertificateEcPublicKey(const CSecureBuffer& certificate, const EcCurve*& curve,
                                CSecureBuffer& point) {
  if (!IsEcPublicKeyAlgorithm(PublicKeyInfoPart(certificate, "{!SEQ{!OID"))) return false;
  // The parameters are an OBJECT IDENTIFIER only when they name the curve; explicit
  // parameters (a SEQUENCE) and implicitCurve (NULL) do not match.
  const CDerElement curveOid = PublicKeyInfoPart(certificate, "{!SEQ{!OID!OID");
  const EcCurve* found = FindEcCurveByOid(curveOid.GetData(), curveOid.GetLength());
  if (found == nullptr) return false;
  // The unused-bits octet, then the point: a point is whole octets, so no bit is unused.
  const CDerElement bitString = PublicKeyInfoPart(certificate, "{!SEQ!BIT");
  if (bitString.GetLength() != 2 + 2 * found->coordinateBytes ||
      bitString.GetData()[0] != 0 || bitString.GetData()[1] != kUncompressedPoint) {
    return false;
  }
  curve = found;
  point = bitString.GetBytes().Mid(1, 0xFFFFFFFF);
  return true;
}
