// An EC private key: the curve it lies on. It signs; it never decrypts.
#pragma once

#include "cryptoki/cryptoki_private_key.h"

struct EcCurve;

class CCryptokiECPrivateKey : public CCryptokiPrivateKey {
 public:
  // The key's common attributes as read already, then its CKA_EC_PARAMS. A CKA_DECRYPT
  // the token set is not taken: ECDSA keys have no decryption.
  CCryptokiECPrivateKey(CK_SESSION_HANDLE session, const CCryptokiPrivateKey& read);
  // Stands for a private key the session cannot see yet, on a curve not known yet.
  CCryptokiECPrivateKey(const CSecureBuffer& id, bool canSign);

  // Null when CKA_EC_PARAMS cannot be read or names another curve.
  const EcCurve* GetCurve() const { return m_curve; }

 private:
  const EcCurve* m_curve = nullptr;
};
