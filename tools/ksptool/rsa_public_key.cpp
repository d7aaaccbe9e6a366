/*
 * Reads RSA public keys from two encodings into one form, modulus and exponent without leading
 * zeros, and writes them back or computes with them. The parsers fill a local key and copy it out
 * only after every check has passed, so a failure leaves the caller's key unchanged. The stripped
 * form matters to the rest: the modulus size in bytes is the block size k, and comparing two keys
 * is comparing their bytes.
 */
#include "tools/ksptool/rsa_public_key.h"

#include "tools/ksptool/der_reader.h"
#include "tools/ksptool/der_writer.h"
#include "tools/ksptool/gcrypt_support.h"
#include "tools/ksptool/rsa_padding.h"

namespace {

const uint32_t kRsaPublicMagic = 0x31415352;  // "RSA1"
const size_t kBlobHeaderSize = 24;
const char kRsaEncryptionOid[] = "1.2.840.113549.1.1.1";

Bytes WithoutLeadingZeros(const uint8_t* begin, const uint8_t* end) {
  while (begin != end && *begin == 0) ++begin;
  return Bytes(begin, end);
}

// An INTEGER that must be positive and not zero.
bool ReadPositiveInteger(CDerReader& reader, Bytes* value) {
  DerItem item;
  // A set top bit makes a DER INTEGER negative, so a large modulus arrives with a 00 in front,
  // which is stripped below. The value zero strips to nothing and is refused.
  if (!reader.Next(0x02, &item) || item.length == 0 || (item.contents[0] & 0x80)) return false;
  *value = WithoutLeadingZeros(item.contents, item.contents + item.length);
  return !value->empty();
}

}  // namespace

bool CRsaPublicKey::FromBlob(const Bytes& blob, CRsaPublicKey* key) {
  if (blob.size() < kBlobHeaderSize || ReadUint32Le(blob, 0) != kRsaPublicMagic) return false;
  const uint32_t bits = ReadUint32Le(blob, 4);
  const size_t exponentSize = ReadUint32Le(blob, 8);
  const size_t modulusSize = ReadUint32Le(blob, 12);
  if (ReadUint32Le(blob, 16) != 0 || ReadUint32Le(blob, 20) != 0) return false;
  // The sizes must account for the blob exactly, so trailing bytes are refused and the pointers
  // below stay inside it.
  if (exponentSize == 0 || modulusSize == 0 ||
      blob.size() != kBlobHeaderSize + exponentSize + modulusSize) {
    return false;
  }
  const uint8_t* exponent = blob.data() + kBlobHeaderSize;
  const uint8_t* modulus = exponent + exponentSize;
  CRsaPublicKey parsed;
  parsed.m_exponent = WithoutLeadingZeros(exponent, modulus);
  parsed.m_modulus = WithoutLeadingZeros(modulus, modulus + modulusSize);
  // The stated bit length must match the one counted from the modulus, which also catches a
  // modulus padded with zeros but labelled with its padded size.
  if (parsed.m_exponent.empty() || parsed.m_modulus.empty() || parsed.Bits() != bits) return false;
  *key = parsed;
  return true;
}

bool CRsaPublicKey::FromSubjectPublicKeyInfo(const Bytes& der, CRsaPublicKey* key) {
  CDerReader outer(der);
  DerItem info, algorithm, oid, bits;
  if (!outer.Next(0x30, &info) || !outer.AtEnd()) return false;
  CDerReader fields(info);
  if (!fields.Next(0x30, &algorithm) || !fields.Next(0x03, &bits) || !fields.AtEnd()) return false;
  CDerReader algorithmFields(algorithm);
  // Compares the whole item, tag and length included, with a freshly encoded identifier.
  if (!algorithmFields.Next(0x06, &oid) || oid.Whole() != der::Oid(kRsaEncryptionOid)) return false;
  // The first byte of a BIT STRING counts the unused bits at its end. It must be 0 here, and the
  // reader below starts just after it.
  if (bits.length < 2 || bits.contents[0] != 0) return false;
  CDerReader keyReader(bits.contents + 1, bits.length - 1);
  DerItem rsaKey;
  if (!keyReader.Next(0x30, &rsaKey) || !keyReader.AtEnd()) return false;
  CDerReader numbers(rsaKey);
  CRsaPublicKey parsed;
  if (!ReadPositiveInteger(numbers, &parsed.m_modulus) ||
      !ReadPositiveInteger(numbers, &parsed.m_exponent) || !numbers.AtEnd()) {
    return false;
  }
  *key = parsed;
  return true;
}

size_t CRsaPublicKey::Bits() const {
  if (m_modulus.empty()) return 0;
  size_t bits = (m_modulus.size() - 1) * 8;
  // Adds the bits in use in the top byte: 256 bytes starting with 0xC1 give 2040 + 8 = 2048,
  // starting with 0x01 they give 2041.
  for (uint8_t top = m_modulus[0]; top; top >>= 1) ++bits;
  return bits;
}

Bytes CRsaPublicKey::ToBlob() const {
  // The order and widths must match the offsets FromBlob reads: four fields at 0, 4, 8 and 12,
  // then the two zeros at 16 and 20.
  Bytes blob;
  AppendUint32Le(blob, kRsaPublicMagic);
  AppendUint32Le(blob, static_cast<uint32_t>(Bits()));
  AppendUint32Le(blob, static_cast<uint32_t>(m_exponent.size()));
  AppendUint32Le(blob, static_cast<uint32_t>(m_modulus.size()));
  AppendUint32Le(blob, 0);
  AppendUint32Le(blob, 0);
  Append(blob, m_exponent);
  Append(blob, m_modulus);
  return blob;
}

Bytes CRsaPublicKey::ToRsaPublicKey() const {
  return der::Sequence({der::UnsignedInteger(m_modulus), der::UnsignedInteger(m_exponent)});
}

Bytes CRsaPublicKey::ToSubjectPublicKeyInfo() const {
  return der::Sequence({der::Sequence({der::Oid(kRsaEncryptionOid), der::Null()}),
                        der::BitString(ToRsaPublicKey())});
}

bool CRsaPublicKey::VerifyPkcs1(const Bytes& t, const Bytes& signature) const {
  const size_t k = ModulusBytes();
  // A t that is too long is answered with false here, because EncodeSignatureBlock would end the
  // command. With equal lengths, the byte order comparison below is also a numeric one.
  if (signature.size() != k || t.size() + 11 > k) return false;
  // s must be below n, else s^e mod n is not what was signed.
  if (!(signature < m_modulus)) return false;
  // The expected block is rebuilt and compared whole, so the padding is never parsed and no
  // variation of it passes.
  return ModularPower(signature, m_exponent, m_modulus, k) == EncodeSignatureBlock(t, k);
}

Bytes CRsaPublicKey::Encrypt(const Bytes& block) const {
  // The block must be a number below the modulus. Both encryption encodings ensure this by
  // starting with 00, while the modulus has no leading zero.
  return ModularPower(block, m_exponent, m_modulus, ModulusBytes());
}
