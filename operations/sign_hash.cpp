// Signing on the key handle's side: login on demand, the data to sign, the token's
// signature handed back.
#include <cstring>

#include "cryptoki/cryptoki_token.h"
#include "cryptoki/mechanism.h"
#include "encoding/digest_info.h"
#include "encoding/pss_encoding.h"
#include "keys/key_operations.h"
#include "operations/key_operation_support.h"
#include "operations/key_pair_operations.h"

namespace key_operations {

namespace {

// With padding information the hash is wrapped in the DigestInfo it names (or signed bare
// when it names none); without, the hash is signed as it came.
SECURITY_STATUS DataToSign(const void* paddingInfo, DWORD flags, const CSecureBuffer& hash,
                           CSecureBuffer& data) {
  if (paddingInfo == nullptr) {
    data = hash;
    return ERROR_SUCCESS;
  }
  if (!(flags & BCRYPT_PAD_PKCS1)) return NTE_BAD_FLAGS;
  return BuildDigestInfo(hash, *static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(paddingInfo),
                         data);
}

// PKCS #1 takes precedence over PSS, as in the mechanism choice.
bool IsPssRequest(DWORD flags) {
  return (flags & BCRYPT_PAD_PSS) != 0 && (flags & BCRYPT_PAD_PKCS1) == 0;
}

// Where a PSS signature is made: by the token's own PSS mechanism, or by its raw RSA
// operation on a block the provider encodes.
enum class PssRoute { kToken, kRaw };

struct PssPlan {
  PssRoute route = PssRoute::kToken;
  uint32_t modulusBits = 0;
  CCryptokiToken* token = nullptr;
};

// The checks of a PSS request that need no login: the padding information is there, names
// one of the SHA hashes exactly, the hash is as long as that hash's digests, the salt fits
// the key, and the token can make the signature one way or the other.
SECURITY_STATUS PlanPss(CCryptokiLibrary& library, const CKspKey& key, const void* paddingInfo,
                        const CSecureBuffer& hash, PssPlan* plan) {
  if (paddingInfo == nullptr) return NTE_INVALID_PARAMETER;
  const auto& padding = *static_cast<const BCRYPT_PSS_PADDING_INFO*>(paddingInfo);
  const RsaPaddingHash* hashAlgorithm = FindRsaPaddingHash(padding.pszAlgId);
  if (hashAlgorithm == nullptr || hash.GetLength() != hashAlgorithm->length) {
    return NTE_INVALID_PARAMETER;
  }
  KeyPairFacts facts{};
  const SECURITY_STATUS lookup = GetKeyPairFacts(key, &facts);
  if (lookup != ERROR_SUCCESS) return lookup;
  // The encoding works to the bit: a modulus of 2047 bits takes 256 bytes, but its encoded
  // block must stay below 2^2046.
  if (!PssSaltFits(padding.cbSalt, hashAlgorithm->length, facts.exactKeyLengthBits)) {
    return NTE_INVALID_PARAMETER;
  }
  plan->modulusBits = facts.exactKeyLengthBits;
  plan->token = library.FindToken(key.GetSlotId());
  if (plan->token != nullptr && plan->token->CanSignWith(CKM_RSA_PKCS_PSS)) {
    plan->route = PssRoute::kToken;
  } else if (plan->token != nullptr && plan->token->CanSignWith(CKM_RSA_X_509)) {
    plan->route = PssRoute::kRaw;
  } else {
    // What CNG clients take for "no PSS with this key" and fall back on.
    return NTE_NOT_SUPPORTED;
  }
  return ERROR_SUCCESS;
}

// The token's signature of data, copied to the caller.
SECURITY_STATUS SignOnToken(CCryptokiToken& token, const CKspKey& key, const void* paddingInfo,
                            const CSecureBuffer& data, BYTE* signature, DWORD* signatureLength,
                            DWORD flags) {
  CSecureBuffer result;
  const uint32_t room = TokenRoom(*signatureLength);
  if (result.SetLength(room) == nullptr && room != 0) return NTE_NO_MEMORY;
  const SECURITY_STATUS status =
      ToStatus(token.SignHash(key.GetName(), paddingInfo, data, result, flags));
  if (status != ERROR_SUCCESS) return status;
  if (result.GetLength() != 0) std::memcpy(signature, result.GetData(), result.GetLength());
  *signatureLength = result.GetLength();
  return ERROR_SUCCESS;
}

SECURITY_STATUS SignPss(CCryptokiLibrary& library, CKspKey& key, const void* paddingInfo,
                        const CSecureBuffer& hash, BYTE* signature, DWORD* signatureLength,
                        DWORD flags) {
  PssPlan plan;
  SECURITY_STATUS status = PlanPss(library, key, paddingInfo, hash, &plan);
  if (status != ERROR_SUCCESS) return status;
  CCryptokiToken& token = *plan.token;
  status = LogInForKey(token, key);
  if (status != ERROR_SUCCESS) return status;
  if (plan.route == PssRoute::kToken) {
    return SignOnToken(token, key, paddingInfo, hash, signature, signatureLength, flags);
  }
  // The private key stays on the token; only the encoding is made here.
  const auto& padding = *static_cast<const BCRYPT_PSS_PADDING_INFO*>(paddingInfo);
  CSecureBuffer block;
  status = EncodePss(hash, padding.pszAlgId, padding.cbSalt, plan.modulusBits, block);
  if (status != ERROR_SUCCESS) return status;
  return SignOnToken(token, key, nullptr, block, signature, signatureLength, BCRYPT_PAD_NONE);
}

}  // namespace

SECURITY_STATUS SignHash(CKspKey& key, const KeyPairFacts& facts, void* paddingInfo,
                         const BYTE* hash, DWORD hashLength, BYTE* signature,
                         DWORD* signatureLength, DWORD flags) {
  const CSecureBuffer hashValue(hash, hashLength);
  if (hashValue.GetLength() != hashLength) return NTE_NO_MEMORY;
  CCryptokiLibrary& library = *CCryptokiLibrary::Instance();
  if (facts.ecdsa) {
    // ECDSA signs the hash as it came: nothing of the padding information is read.
    paddingInfo = nullptr;
  } else if (IsPssRequest(flags)) {
    return SignPss(library, key, paddingInfo, hashValue, signature, signatureLength, flags);
  }
  SECURITY_STATUS status =
      facts.ecdsa ? CheckEcdsaPadding(flags) : CheckPadding(paddingInfo, flags);
  if (status != ERROR_SUCCESS) return status;
  CCryptokiToken* token = nullptr;
  status = FindKeyToken(library, key, &token);
  if (status != ERROR_SUCCESS) return status;
  status = LogInForKey(*token, key);
  if (status != ERROR_SUCCESS) return status;

  CSecureBuffer data;
  status = DataToSign(paddingInfo, flags, hashValue, data);
  if (status != ERROR_SUCCESS) return status;
  return SignOnToken(*token, key, paddingInfo, data, signature, signatureLength, flags);
}

}  // namespace key_operations
