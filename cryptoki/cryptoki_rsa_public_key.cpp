/*
 * Gets an RSA modulus and exponent, from a token object or from the caller, and writes them as a
 * CNG public key blob. The token constructor asks twice, first for the sizes and then for the
 * values, and sets the members only at its end, so a failure on the way leaves both empty. The
 * values go into the blob byte for byte; only the header fields are little-endian.
 */
#include "cryptoki/cryptoki_rsa_public_key.h"

#include <cstring>

#include "cryptoki/attribute_value.h"
#include "cryptoki/cryptoki_call.h"

namespace {

constexpr uint32_t kRsaPublicMagic = 0x31415352;  // "RSA1"
// Six fields of four bytes each, as WriteBlob puts them.
constexpr uint32_t kBlobHeaderSize = 24;

// Writes byte by byte, so the host's byte order and the alignment of out do not matter: 0x31415352
// becomes 52 53 41 31. Returns the position after the field.
uint8_t* PutLittleEndian(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out + 4;
}

}  // namespace

CCryptokiRSAPublicKey::CCryptokiRSAPublicKey(CK_SESSION_HANDLE session,
                                             CK_OBJECT_HANDLE object, const CSecureBuffer& id,
                                             CK_KEY_TYPE keyType)
    : CCryptokiPublicKey(session, object, id, keyType) {
  // The order is relied on below: index 0 is the modulus, index 1 the exponent.
  CK_ATTRIBUTE attributes[] = {
      {CKA_MODULUS, nullptr, 0},
      {CKA_PUBLIC_EXPONENT, nullptr, 0},
  };
  CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetAttributeValue, session, object, attributes,
                          static_cast<CK_ULONG>(2));
  if (rv != CKR_OK) return;
  CSecureBuffer values[2];
  for (int i = 0; i < 2; ++i) {
    // An empty value makes no key: both stay empty.
    if (!IsUsableLength(attributes[i].type, attributes[i].ulValueLen)) return;
    if (attributes[i].ulValueLen == 0) return;
    attributes[i].pValue = values[i].SetLength(static_cast<uint32_t>(attributes[i].ulValueLen));
    if (!attributes[i].pValue) return;
  }
  // The second call overwrites both lengths, so the room offered is kept for comparison.
  const CK_ULONG modulusLength = attributes[0].ulValueLen;
  const CK_ULONG exponentLength = attributes[1].ulValueLen;
  rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetAttributeValue, session, object, attributes,
                    static_cast<CK_ULONG>(2));
  if (rv != CKR_OK) return;
  // A length beyond the room offered would count bytes that were never written.
  if (attributes[0].ulValueLen > modulusLength || attributes[1].ulValueLen > exponentLength) return;
  if (attributes[0].ulValueLen == 0 || attributes[1].ulValueLen == 0) return;
  // A value shorter than announced is accepted, and its buffer is cut to the length reported last.
  values[0].SetLength(static_cast<uint32_t>(attributes[0].ulValueLen));
  values[1].SetLength(static_cast<uint32_t>(attributes[1].ulValueLen));
  m_modulus = values[0];
  m_exponent = values[1];
}

CCryptokiRSAPublicKey::CCryptokiRSAPublicKey(const CSecureBuffer& modulus,
                                             const CSecureBuffer& exponent)
    : m_modulus(modulus), m_exponent(exponent) {}

bool CCryptokiRSAPublicKey::IsComplete() const {
  return m_modulus.GetLength() != 0 && m_exponent.GetLength() != 0;
}

// Skips leading zero bytes, then takes off the zero bits at the top of the first other byte. For
// 00 05 00, two bytes remain, so 16 bits; 05 starts with five zero bits, which leaves 11. An empty
// or all-zero modulus gives 0.
uint32_t CCryptokiRSAPublicKey::GetExactModulusBits() const {
  const uint8_t* byte = m_modulus.GetData();
  uint32_t remaining = m_modulus.GetLength();
  while (remaining != 0 && *byte == 0) {
    ++byte;
    --remaining;
  }
  if (remaining == 0) return 0;
  uint32_t bits = remaining * 8;
  // The byte is not zero here, so the loop meets a set bit before top runs out.
  for (uint8_t top = 0x80; (*byte & top) == 0; top >>= 1) --bits;
  return bits;
}

// An exponent of 3 bytes and a modulus of 256 give 24 + 3 + 256 = 283. WriteBlob must write the
// same sum.
uint32_t CCryptokiRSAPublicKey::GetBlobSize() const {
  return kBlobHeaderSize + m_exponent.GetLength() + m_modulus.GetLength();
}

uint32_t CCryptokiRSAPublicKey::WriteBlob(uint8_t* output, uint32_t* length) const {
  uint8_t* out = output;
  out = PutLittleEndian(out, kRsaPublicMagic);
  // Every stored byte of the modulus counts, leading zero bytes included.
  out = PutLittleEndian(out, m_modulus.GetLength() * 8);
  out = PutLittleEndian(out, m_exponent.GetLength());
  out = PutLittleEndian(out, m_modulus.GetLength());
  // These two fields hold the lengths of the primes, which a public key blob does not carry.
  out = PutLittleEndian(out, 0);
  out = PutLittleEndian(out, 0);
  // An empty value skips the copy, since memcpy must not be given a null pointer even for zero
  // bytes.
  if (m_exponent.GetLength() != 0) std::memcpy(out, m_exponent.GetData(), m_exponent.GetLength());
  out += m_exponent.GetLength();
  if (m_modulus.GetLength() != 0) std::memcpy(out, m_modulus.GetData(), m_modulus.GetLength());
  *length = GetBlobSize();
  return *length;
}
