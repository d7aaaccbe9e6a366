/*
 * Carries out RSA private-key signing and decryption for one mechanism. Start checks the mechanism
 * against the kind of operation, takes a copy of its parameters and joins them to the key. Sign
 * then pads the data and applies the key, while Decrypt applies the key first and strips the
 * padding after. Both pick their branch by the stored mechanism, and neither changes the
 * operation.
 */
#include "softtoken/rsa_operation.h"

#include <utility>

#include "softtoken/crypto_support.h"
#include "softtoken/rsa_padding.h"

namespace qzr::softtoken {

CK_RV CRsaOperation::Start(OperationKind kind, const CK_MECHANISM& mechanism,
                           CRsaKey::Ptr key, CRsaOperation* operation) {
  // Filled apart from the caller's object, which is replaced only on success, so a failed start
  // leaves that object as it was. The key must not be null: StartPss reads its size.
  CRsaOperation made;
  made.mechanism_ = mechanism.mechanism;
  made.key_ = std::move(key);
  CK_RV rv = CKR_OK;
  switch (mechanism.mechanism) {
    case CKM_RSA_PKCS:
    case CKM_RSA_X_509:
      break;
    case CKM_RSA_PKCS_OAEP:
      rv = kind == OperationKind::Decrypt ? made.StartOaep(mechanism) : CKR_MECHANISM_INVALID;
      break;
    case CKM_RSA_PKCS_PSS:
      rv = kind == OperationKind::Sign ? made.StartPss(mechanism) : CKR_MECHANISM_INVALID;
      break;
    default:
      rv = CKR_MECHANISM_INVALID;
  }
  if (rv == CKR_OK) *operation = std::move(made);
  return rv;
}

CK_RV CRsaOperation::StartOaep(const CK_MECHANISM& mechanism) {
  if (!mechanism.pParameter || mechanism.ulParameterLen != sizeof(CK_RSA_PKCS_OAEP_PARAMS)) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  const auto* params = static_cast<const CK_RSA_PKCS_OAEP_PARAMS*>(mechanism.pParameter);
  digest_ = DigestFromMechanism(params->hashAlg);
  maskDigest_ = DigestFromMgf(params->mgf);
  // The provider sends source type 0; it means the same as CKZ_DATA_SPECIFIED to us.
  bool sourceKnown = params->source == 0 || params->source == CKZ_DATA_SPECIFIED;
  // A null source pointer is accepted with length 0 and gives an empty label; with another length
  // it is refused before MakeBytes could quietly turn it into one.
  if (!digest_ || !maskDigest_ || !sourceKnown ||
      (params->ulSourceDataLen && !params->pSourceData)) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  label_ = MakeBytes(params->pSourceData, params->ulSourceDataLen);
  return CKR_OK;
}

CK_RV CRsaOperation::StartPss(const CK_MECHANISM& mechanism) {
  if (!mechanism.pParameter || mechanism.ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS)) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  const auto* params = static_cast<const CK_RSA_PKCS_PSS_PARAMS*>(mechanism.pParameter);
  digest_ = DigestFromMechanism(params->hashAlg);
  maskDigest_ = DigestFromMgf(params->mgf);
  saltSize_ = params->sLen;
  if (!digest_ || !maskDigest_) return CKR_MECHANISM_PARAM_INVALID;
  // The size EncodePss works with too, so a salt that cannot fit is refused here and not at
  // signing. For 1024 bits, (1023 + 7) / 8 rounds down to 128; a 64-byte digest with a 64-byte
  // salt needs 130 and fails.
  size_t encodedSize = (key_->ModulusBits() - 1 + 7) / 8;
  if (encodedSize < DigestLength(digest_) + saltSize_ + 2) return CKR_MECHANISM_PARAM_INVALID;
  return CKR_OK;
}

CK_RV CRsaOperation::Sign(const uint8_t* data, size_t size, SecureBytes* signature) const {
  const size_t blockSize = BlockSize();
  SecureBytes block;
  switch (mechanism_) {
    case CKM_RSA_PKCS:
      if (!EncodePkcs1Signature(data, size, blockSize, &block)) return CKR_DATA_LEN_RANGE;
      break;
    case CKM_RSA_X_509:
      if (size > blockSize) return CKR_DATA_LEN_RANGE;
      // Zeros in front leave the big-endian number unchanged: 20 bytes for a 256-byte key get 236
      // of them.
      block.assign(blockSize - size, 0);
      block.insert(block.end(), data, data + size);
      break;
    case CKM_RSA_PKCS_PSS:
      if (size != DigestLength(digest_)) return CKR_DATA_LEN_RANGE;
      if (!EncodePss(data, size, key_->ModulusBits(), blockSize, digest_, maskDigest_,
                     saltSize_, &block)) {
        return CKR_FUNCTION_FAILED;
      }
      break;
    default:
      return CKR_MECHANISM_INVALID;
  }
  if (!key_->PrivateOperation(block.data(), block.size(), signature)) {
    // Raw input may be a number that is not below the modulus, so the refusal is put down to the
    // caller's data.
    return mechanism_ == CKM_RSA_X_509 ? CKR_DATA_INVALID : CKR_FUNCTION_FAILED;
  }
  return CKR_OK;
}

CK_RV CRsaOperation::Decrypt(const uint8_t* data, size_t size, SecureBytes* plaintext) const {
  if (size != BlockSize()) return CKR_ENCRYPTED_DATA_LEN_RANGE;
  SecureBytes block;
  if (!key_->PrivateOperation(data, size, &block)) return CKR_ENCRYPTED_DATA_INVALID;
  bool decoded = false;
  switch (mechanism_) {
    case CKM_RSA_PKCS:
      decoded = DecodePkcs1Encryption(block, plaintext);
      break;
    case CKM_RSA_X_509:
      *plaintext = std::move(block);
      decoded = true;
      break;
    case CKM_RSA_PKCS_OAEP:
      decoded = DecodeOaep(block, digest_, maskDigest_, label_, plaintext);
      break;
    default:
      return CKR_MECHANISM_INVALID;
  }
  return decoded ? CKR_OK : CKR_ENCRYPTED_DATA_INVALID;
}

}  // namespace qzr::softtoken
