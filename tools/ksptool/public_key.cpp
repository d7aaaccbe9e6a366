/*
 * Holds a key that is either RSA or EC and passes each call to the kind in use. Both parsers try
 * RSA first, then EC, and write *key only when one of them accepts the input.
 */
#include "tools/ksptool/public_key.h"

bool CPublicKey::FromBlob(const Bytes& blob, CPublicKey* key) {
  CRsaPublicKey rsa;
  if (CRsaPublicKey::FromBlob(blob, &rsa)) {
    *key = CPublicKey(rsa);
    return true;
  }
  CEcPublicKey ec;
  if (!CEcPublicKey::FromBlob(blob, &ec)) return false;
  *key = CPublicKey(ec);
  return true;
}

bool CPublicKey::FromSubjectPublicKeyInfo(const Bytes& der, CPublicKey* key) {
  CRsaPublicKey rsa;
  if (CRsaPublicKey::FromSubjectPublicKeyInfo(der, &rsa)) {
    *key = CPublicKey(rsa);
    return true;
  }
  CEcPublicKey ec;
  if (!CEcPublicKey::FromSubjectPublicKeyInfo(der, &ec)) return false;
  *key = CPublicKey(ec);
  return true;
}

Bytes CPublicKey::ToSubjectPublicKeyInfo() const {
  return m_isEc ? m_ec.ToSubjectPublicKeyInfo() : m_rsa.ToSubjectPublicKeyInfo();
}

// An EC point is used as it is, while the RSA numbers are first encoded as a SEQUENCE.
Bytes CPublicKey::SubjectPublicKeyBits() const { return m_isEc ? m_ec.Point() : m_rsa.ToRsaPublicKey(); }

std::string CPublicKey::Describe() const {
  if (m_isEc) return std::string("ECDSA ") + m_ec.Curve().displayName;
  return "RSA " + std::to_string(m_rsa.Bits()) + " bits";
}
