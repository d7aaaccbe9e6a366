// A key object on a token: its CKA_ID and CKA_KEY_TYPE.
#pragma once

#include "cryptoki/cryptoki_object.h"
#include "cryptoki/pkcs11_types.h"
#include "encoding/secure_buffer.h"

class CCryptokiKey : public CCryptokiObject {
 public:
  CCryptokiKey();
  // Reads CKA_KEY_TYPE and CKA_ID. An identifier that cannot be read stays empty.
  CCryptokiKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);

  const CSecureBuffer& GetId() const { return m_id; }
  CK_KEY_TYPE GetKeyType() const { return m_keyType; }

 protected:
  CCryptokiKey(const CSecureBuffer& id, CK_KEY_TYPE keyType);

 private:
  CSecureBuffer m_id;
  CK_KEY_TYPE m_keyType = CKK_RSA;
};
