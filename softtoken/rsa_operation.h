// A signing or decryption operation that a session has started: the mechanism with its
// parameters taken over from the caller, and the key.
#pragma once

#include "cryptoki/pkcs11_types.h"
#include "softtoken/rsa_key.h"
#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

enum class OperationKind { Sign, Decrypt };

class CRsaOperation {
 public:
  // CKR_MECHANISM_INVALID for a mechanism the kind has no use for,
  // CKR_MECHANISM_PARAM_INVALID for a missing or unusable parameter block.
  static CK_RV Start(OperationKind kind, const CK_MECHANISM& mechanism, CRsaKey::Ptr key,
                     CRsaOperation* operation);

  CK_MECHANISM_TYPE Mechanism() const { return mechanism_; }
  // The size of a signature or of the block decryption takes.
  size_t BlockSize() const { return key_->ModulusBytes(); }

  CK_RV Sign(const uint8_t* data, size_t size, SecureBytes* signature) const;
  CK_RV Decrypt(const uint8_t* data, size_t size, SecureBytes* plaintext) const;

 private:
  CK_RV StartOaep(const CK_MECHANISM& mechanism);
  CK_RV StartPss(const CK_MECHANISM& mechanism);

  CK_MECHANISM_TYPE mechanism_ = CKM_RSA_PKCS;
  CRsaKey::Ptr key_;
  int digest_ = 0;
  int maskDigest_ = 0;
  SecureBytes label_;
  size_t saltSize_ = 0;
};

}  // namespace qzr::softtoken
