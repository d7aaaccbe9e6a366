// The token objects of one key pair as the standard profile finds them: grouped by their
// CKA_ID, each kind at most once.
#pragma once

#include "cryptoki/pkcs11_types.h"
#include "encoding/secure_buffer.h"
#include "platform/win32.h"

struct CKeyPairObjects {
  CSecureBuffer id;
  // What the objects were found as: CKK_RSA or CKK_EC.
  CK_KEY_TYPE keyType = CKK_RSA;
  CK_OBJECT_HANDLE certificate = 0;  // 0: none
  CSecureBuffer certificateValue;    // the certificate's DER value
  CK_OBJECT_HANDLE publicKey = 0;
  CK_OBJECT_HANDLE privateKey = 0;   // 0 also while the session cannot see it
  // The CKA_LABEL the name came from, as stored; empty when the name is the CKA_ID.
  CSecureBuffer label;
  WString name;
};
