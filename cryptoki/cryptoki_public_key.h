// A public key on a token, or taken from a certificate; exported as a CNG blob.
#pragma once

#include <cstdint>

#include "cryptoki/cryptoki_key.h"

class CCryptokiPublicKey : public CCryptokiKey {
 public:
  // Takes over the private key's identifier and key type, then reads CKA_ENCRYPT and
  // CKA_VERIFY.
  CCryptokiPublicKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                     const CSecureBuffer& id, CK_KEY_TYPE keyType);
  // Key pairs hold their public key through this class, so destroying one must reach
  // what the derived object holds.
  virtual ~CCryptokiPublicKey();

  virtual uint32_t GetBlobSize() const = 0;
  // The output has room for GetBlobSize bytes; that many are written and returned.
  virtual uint32_t WriteBlob(uint8_t* output, uint32_t* length) const = 0;

  bool CanEncrypt() const { return m_canEncrypt; }
  bool CanVerify() const { return m_canVerify; }

 protected:
  // A public key that is not a token object: empty identifier, both flags false.
  CCryptokiPublicKey();

 private:
  bool m_canEncrypt = false;
  bool m_canVerify = false;
};
