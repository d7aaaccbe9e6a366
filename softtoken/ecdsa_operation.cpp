/*
 * Binds a key to a CKM_ECDSA operation and signs with it. Start must succeed before Sign or
 * BlockSize, which use the key without a null check.
 */
#include "softtoken/ecdsa_operation.h"

#include <utility>

namespace qzr::softtoken {

CK_RV CEcdsaOperation::Start(const CK_MECHANISM& mechanism, CEcKey::Ptr key,
                             CEcdsaOperation* operation) {
  if (mechanism.mechanism != CKM_ECDSA || !key) return CKR_MECHANISM_INVALID;
  operation->key_ = std::move(key);
  return CKR_OK;
}

CK_RV CEcdsaOperation::Sign(const uint8_t* data, size_t size, SecureBytes* signature) const {
  return key_->Sign(data, size, signature) ? CKR_OK : CKR_FUNCTION_FAILED;
}

}  // namespace qzr::softtoken
