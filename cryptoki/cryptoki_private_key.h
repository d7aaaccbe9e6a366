// A private key on a token, with what it may be used for.
#pragma once

#include "cryptoki/cryptoki_key.h"

class CCryptokiPrivateKey : public CCryptokiKey {
 public:
  // The key part, then CKA_DECRYPT and CKA_SIGN; both stay false unless read as CK_TRUE.
  CCryptokiPrivateKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
  // Stands for a private key the session cannot see yet (handle 0), with the uses its
  // public objects let one expect.
  CCryptokiPrivateKey(const CSecureBuffer& id, bool canSign, bool canDecrypt,
                      CK_KEY_TYPE keyType = CKK_RSA);
  // A key pair holds its RSA or EC private key through this class and deletes it so.
  virtual ~CCryptokiPrivateKey() = default;

  bool CanDecrypt() const { return m_canDecrypt; }
  bool CanSign() const { return m_canSign; }
  // The object on the token that signs and decrypts for this key.
  CK_OBJECT_HANDLE GetHandle() const { return m_handle; }

 protected:
  // For a key type that never decrypts, whatever its CKA_DECRYPT says.
  void ForbidDecryption() { m_canDecrypt = false; }

 private:
  CK_OBJECT_HANDLE m_handle;
  bool m_canDecrypt = false;
  bool m_canSign = false;
};
