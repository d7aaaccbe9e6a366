// An EC public key: its curve and the two coordinates of its point, each as many bytes as
// the curve's coordinates; exported as a CNG ECC public-key blob.
#pragma once

#include "cryptoki/cryptoki_public_key.h"

struct EcCurve;

class CCryptokiECPublicKey : public CCryptokiPublicKey {
 public:
  // Reads CKA_EC_POINT, and CKA_EC_PARAMS when no curve is given (the private key named
  // none). The point is taken only when it is an uncompressed point of that curve.
  CCryptokiECPublicKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                       const CSecureBuffer& id, const EcCurve* curve);
  // A point from elsewhere than a token object (a certificate), uncompressed (04 || X || Y).
  CCryptokiECPublicKey(const EcCurve& curve, const CSecureBuffer& point);

  // BCRYPT_ECCKEY_BLOB (magic, coordinate bytes), then X, then Y.
  uint32_t GetBlobSize() const override;
  uint32_t WriteBlob(uint8_t* output, uint32_t* length) const override;

  // Curve and point are known: a key that can be exported.
  bool IsComplete() const { return m_curve != nullptr; }
  // Null unless complete.
  const EcCurve* GetCurve() const { return m_curve; }
  const CSecureBuffer& GetX() const { return m_x; }
  const CSecureBuffer& GetY() const { return m_y; }

 private:
  // Takes X and Y from an uncompressed point of the curve, bare or wrapped in the DER
  // OCTET STRING that CKA_EC_POINT holds; false, with nothing changed, for anything else.
  bool TakePoint(const EcCurve& curve, const CSecureBuffer& value);

  const EcCurve* m_curve = nullptr;
  CSecureBuffer m_x;
  CSecureBuffer m_y;
};
