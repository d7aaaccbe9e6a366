// An RSA private key; its length is read from the token only when asked for.
#pragma once

#include <cstdint>

#include "cryptoki/cryptoki_private_key.h"

class CCryptokiRSAPrivateKey : public CCryptokiPrivateKey {
 public:
  CCryptokiRSAPrivateKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
  // The key's common attributes as read already.
  explicit CCryptokiRSAPrivateKey(const CCryptokiPrivateKey& read);
  CCryptokiRSAPrivateKey(const CSecureBuffer& id, bool canSign, bool canDecrypt);

  // The cached length in bits; read from the size of CKA_MODULUS while it is 0, so a
  // failed read is tried again on the next call.
  uint32_t GetModulusBits(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
  void SetModulusBits(uint32_t bits) { m_modulusBits = bits; }

 private:
  uint32_t m_modulusBits = 0;
};
