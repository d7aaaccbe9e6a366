// Signing on the key handle's side: login on demand, the data to sign, the token's
// signature handed back.
#include <cstring>

#include "encoding/digest_info.h"
#include "keys/key_operations.h"
#include "operations/key_operation_support.h"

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

}  // namespace

SECURITY_STATUS SignHash(CKspKey& key, void* paddingInfo, const BYTE* hash, DWORD hashLength,
                         BYTE* signature, DWORD* signatureLength, DWORD flags) {
  const CSecureBuffer hashValue(hash, hashLength);
  if (hashValue.GetLength() != hashLength) return NTE_NO_MEMORY;
  SECURITY_STATUS status = CheckPadding(paddingInfo, flags);
  if (status != ERROR_SUCCESS) return status;
  CCryptokiLibrary& library = *CCryptokiLibrary::Instance();
  status = LogInForKey(library, key);
  if (status != ERROR_SUCCESS) return status;

  CSecureBuffer data;
  status = DataToSign(paddingInfo, flags, hashValue, data);
  if (status != ERROR_SUCCESS) return status;
  CSecureBuffer result;
  const uint32_t room = TokenRoom(*signatureLength);
  if (result.SetLength(room) == nullptr && room != 0) return NTE_NO_MEMORY;
  status = ToStatus(
      library.SignHash(key.GetSlotId(), key.GetName(), paddingInfo, data, result, flags));
  if (status != ERROR_SUCCESS) return status;
  if (result.GetLength() != 0) std::memcpy(signature, result.GetData(), result.GetLength());
  *signatureLength = result.GetLength();
  return ERROR_SUCCESS;
}

}  // namespace key_operations
