// A signing operation with CKM_ECDSA that a session has started: the hash as the caller
// gives it, signed with the key.
#pragma once

#include "cryptoki/pkcs11_types.h"
#include "softtoken/ec_key.h"
#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

class CEcdsaOperation {
 public:
  // CKM_ECDSA has no parameter; one given is not looked at, as for CKM_RSA_PKCS.
  static CK_RV Start(const CK_MECHANISM& mechanism, CEcKey::Ptr key,
                     CEcdsaOperation* operation);

  CK_MECHANISM_TYPE Mechanism() const { return CKM_ECDSA; }
  // r || s: twice the curve's size, whatever the values.
  size_t BlockSize() const { return key_->SignatureSize(); }

  CK_RV Sign(const uint8_t* data, size_t size, SecureBytes* signature) const;

 private:
  CEcKey::Ptr key_;
};

}  // namespace qzr::softtoken
