// The public half of a key of either kind the provider serves, RSA or ECDSA, as blobs,
// certificates and requests carry it.
#pragma once

#include <string>

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/ec_public_key.h"
#include "tools/ksptool/rsa_public_key.h"

class CPublicKey {
 public:
  CPublicKey() = default;
  explicit CPublicKey(const CRsaPublicKey& rsa) : m_isEc(false), m_rsa(rsa) {}
  explicit CPublicKey(const CEcPublicKey& ec) : m_isEc(true), m_ec(ec) {}

  // An RSA public-key blob or an ECCPUBLICBLOB; false for anything else.
  static bool FromBlob(const Bytes& blob, CPublicKey* key);
  // rsaEncryption or id-ecPublicKey on one of the three curves; false for anything else.
  static bool FromSubjectPublicKeyInfo(const Bytes& der, CPublicKey* key);

  bool IsEc() const { return m_isEc; }
  const CRsaPublicKey& Rsa() const { return m_rsa; }
  const CEcPublicKey& Ec() const { return m_ec; }

  Bytes ToSubjectPublicKeyInfo() const;
  // The contents of the subjectPublicKey BIT STRING, of which a key identifier is made.
  Bytes SubjectPublicKeyBits() const;
  // "RSA 2048 bits" or "ECDSA P-256".
  std::string Describe() const;

  bool operator==(const CPublicKey& other) const {
    return m_isEc == other.m_isEc && (m_isEc ? m_ec == other.m_ec : m_rsa == other.m_rsa);
  }

 private:
  bool m_isEc = false;
  CRsaPublicKey m_rsa;
  CEcPublicKey m_ec;
};
