// An RSA public key as the tool handles it: read from the provider's RSA public-key blob
// or from a SubjectPublicKeyInfo, written as either, and used to verify and encrypt.
#pragma once

#include "tools/ksptool/bytes.h"

class CRsaPublicKey {
 public:
  // The BCRYPT_RSAKEY_BLOB layout: magic "RSA1", bit length, exponent size, modulus size,
  // two zero prime sizes, then exponent and modulus big-endian. False when damaged.
  static bool FromBlob(const Bytes& blob, CRsaPublicKey* key);
  // SEQUENCE { SEQUENCE { rsaEncryption, NULL }, BIT STRING RSAPublicKey }. False for
  // anything else.
  static bool FromSubjectPublicKeyInfo(const Bytes& der, CRsaPublicKey* key);

  const Bytes& Modulus() const { return m_modulus; }
  const Bytes& Exponent() const { return m_exponent; }
  size_t ModulusBytes() const { return m_modulus.size(); }
  size_t Bits() const;

  Bytes ToBlob() const;
  // RSAPublicKey: SEQUENCE { INTEGER n, INTEGER e }.
  Bytes ToRsaPublicKey() const;
  Bytes ToSubjectPublicKeyInfo() const;

  // True when `signature` opens (s^e mod n) to the PKCS #1 v1.5 block around `t` (a
  // DigestInfo, or a bare hash when signed without one).
  bool VerifyPkcs1(const Bytes& t, const Bytes& signature) const;
  // m^e mod n of an encoded block of the modulus size.
  Bytes Encrypt(const Bytes& block) const;

  bool operator==(const CRsaPublicKey& other) const {
    return m_modulus == other.m_modulus && m_exponent == other.m_exponent;
  }

 private:
  Bytes m_modulus;   // big-endian, no leading zero
  Bytes m_exponent;  // big-endian, no leading zero
};
