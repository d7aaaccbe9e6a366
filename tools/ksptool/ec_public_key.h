// An ECDSA public key as the tool handles it: read from the provider's ECCPUBLICBLOB or
// from a SubjectPublicKeyInfo, written as either, and used to verify signatures.
#pragma once

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/digest_algorithm.h"
#include "tools/ksptool/ecdsa_curve.h"

class CEcPublicKey {
 public:
  // BCRYPT_ECCKEY_BLOB: the curve's public magic, the coordinate size, then X and Y
  // big-endian, each of exactly that size. False when damaged or of another curve.
  static bool FromBlob(const Bytes& blob, CEcPublicKey* key);
  // SEQUENCE { SEQUENCE { id-ecPublicKey, namedCurve }, BIT STRING 04 || X || Y }. False
  // for anything else (another curve, explicit parameters, a compressed point).
  static bool FromSubjectPublicKeyInfo(const Bytes& der, CEcPublicKey* key);

  const EcdsaCurve& Curve() const { return *m_curve; }
  const Bytes& X() const { return m_x; }
  const Bytes& Y() const { return m_y; }
  // The uncompressed point 04 || X || Y: the subjectPublicKey bits.
  Bytes Point() const;

  Bytes ToBlob() const;
  Bytes ToSubjectPublicKeyInfo() const;

  // libgcrypt's own ECDSA check of r || s over `hash`, which it truncates to the curve's
  // order as the signer did.
  bool Verify(const DigestAlgorithm& digest, const Bytes& hash, const Bytes& rs) const;

  bool operator==(const CEcPublicKey& other) const {
    return m_curve == other.m_curve && m_x == other.m_x && m_y == other.m_y;
  }

 private:
  const EcdsaCurve* m_curve = nullptr;
  Bytes m_x;  // coordinateBytes each, leading zeros kept
  Bytes m_y;
};
