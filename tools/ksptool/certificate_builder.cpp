/*
 * Encodes the to-be-signed part of a self-signed certificate in DER and joins it to a signature
 * made elsewhere. Callers set the validity and the decrypt permission first, call
 * BuildTbsCertificate once, sign exactly those bytes and hand both to Assemble. SignatureAlgorithm
 * supplies the identifier in both steps, because X.509 requires the inner and outer ones to match.
 */
#include "tools/ksptool/certificate_builder.h"

#include <cstdio>

#include "tools/ksptool/der_writer.h"
#include "tools/ksptool/gcrypt_support.h"
#include "tools/ksptool/tool_failure.h"

namespace {

const uint8_t kDigitalSignature = 0x80;  // bit 0 of KeyUsage
const uint8_t kKeyEncipherment = 0x20;   // bit 2
const uint8_t kKeyCertSign = 0x04;       // bit 5

// UTCTime up to 2049, GeneralizedTime from 2050, as RFC 5280 asks.
Bytes EncodeTime(std::time_t when) {
  std::tm parts{};
  const std::tm* utc = std::gmtime(&when);
  if (!utc) FailInternal("a certificate time is out of range");
  // gmtime may return storage that its next call overwrites, so the result is copied.
  parts = *utc;
  const int year = parts.tm_year + 1900;
  char text[32];
  if (year < 2050) {
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return der::Element(der::kUtcTime, BytesOf(text));
  }
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return der::Element(der::kGeneralizedTime, BytesOf(text));
}

Bytes Extension(const char* oid, bool critical, const Bytes& value) {
  // DER leaves out a field that has its default value, so the critical flag is written only when
  // true.
  if (critical) return der::Sequence({der::Oid(oid), der::Boolean(true), der::OctetString(value)});
  return der::Sequence({der::Oid(oid), der::OctetString(value)});
}

// A named bit list is written without trailing zero bits.
Bytes KeyUsageBits(uint8_t bits) {
  // Counts the zero bits below the lowest set bit. Signing and certificate signing give 0x80 |
  // 0x04 = 0x84, whose lowest set bit is bit 2, so the content is 02 84.
  int unused = 0;
  while (unused < 7 && !(bits & (1 << unused))) ++unused;
  return der::Element(der::kBitString, Bytes{static_cast<uint8_t>(unused), bits});
}

}  // namespace

// The digest is held by reference and must outlive the builder; the subject and the key are
// copies.
CCertificateBuilder::CCertificateBuilder(const Bytes& subjectName, const CPublicKey& key,
                                         const DigestAlgorithm& digest)
    : m_subject(subjectName), m_key(key), m_digest(digest) {}

void CCertificateBuilder::SetValidity(std::time_t notBefore, uint32_t days) {
  m_notBefore = notBefore;
  m_days = days;
}

Bytes SignatureAlgorithmIdentifier(const CPublicKey& key, const DigestAlgorithm& digest) {
  if (key.IsEc()) return der::Sequence({der::Oid(digest.ecdsaSignatureOid)});
  return der::Sequence({der::Oid(digest.signatureOid), der::Null()});
}

Bytes CCertificateBuilder::SignatureAlgorithm() const { return SignatureAlgorithmIdentifier(m_key, m_digest); }

Bytes CCertificateBuilder::Extensions() const {
  // Method 1 of RFC 5280: SHA-1 of the subjectPublicKey bits.
  const Bytes keyId = ComputeDigest(*FindDigest("sha1"), m_key.SubjectPublicKeyBits());
  uint8_t usage = kDigitalSignature | kKeyCertSign;
  // keyEncipherment is an RSA usage; an EC key that may agree keys is still none.
  if (m_mayDecrypt && !m_key.IsEc()) usage |= kKeyEncipherment;
  return der::ContextExplicit(
      3, der::Sequence({
             Extension("2.5.29.19", true, der::Sequence({der::Boolean(true)})),
             Extension("2.5.29.15", true, KeyUsageBits(usage)),
             Extension("2.5.29.14", false, der::OctetString(keyId)),
         }));
}

Bytes CCertificateBuilder::BuildTbsCertificate() {
  Bytes serial = RandomBytes(16);
  serial[0] = static_cast<uint8_t>((serial[0] & 0x7F) | 0x40);  // positive, full 16 bytes
  // The cast comes before the multiplication so that the product is not computed in 32 bits, where
  // it would wrap from 49711 days on. The default of 365 days adds 31536000 seconds.
  const std::time_t notAfter = m_notBefore + static_cast<std::time_t>(m_days) * 86400;
  return der::Sequence({
      der::ContextExplicit(0, der::SmallInteger(2)),  // v3
      der::UnsignedInteger(serial),
      SignatureAlgorithm(),
      m_subject,  // issuer: itself
      der::Sequence({EncodeTime(m_notBefore), EncodeTime(notAfter)}),
      m_subject,
      m_key.ToSubjectPublicKeyInfo(),
      Extensions(),
  });
}

Bytes CCertificateBuilder::Assemble(const Bytes& tbsCertificate, const Bytes& signature) const {
  return der::Sequence({tbsCertificate, SignatureAlgorithm(), der::BitString(signature)});
}
