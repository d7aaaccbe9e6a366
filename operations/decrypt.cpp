// Decryption on the key handle's side: login on demand, then either the token's answer
// to a size query or the plaintext.
#include <cstring>

#include "cryptoki/cryptoki_token.h"
#include "operations/key_operation_support.h"
#include "operations/key_pair_operations.h"

namespace key_operations {

SECURITY_STATUS Decrypt(CKspKey& key, void* paddingInfo, const BYTE* input, DWORD inputLength,
                        BYTE* output, DWORD* outputLength, DWORD flags) {
  const CSecureBuffer ciphertext(input, inputLength);
  if (ciphertext.GetLength() != inputLength) return NTE_NO_MEMORY;
  SECURITY_STATUS status = CheckPadding(paddingInfo, flags);
  if (status != ERROR_SUCCESS) return status;
  CCryptokiToken* token = nullptr;
  status = FindKeyToken(*CCryptokiLibrary::Instance(), key, &token);
  if (status != ERROR_SUCCESS) return status;
  status = LogInForKey(*token, key);
  if (status != ERROR_SUCCESS) return status;

  if (output == nullptr) {
    const CK_ULONG length = token->GetDecryptLength(key.GetName(), paddingInfo, ciphertext, flags);
    if (length == 0) {
      *outputLength = 0;
      return NTE_BAD_DATA;
    }
    // A length that no DWORD holds is no size a caller could offer, only a faulty answer.
    if (static_cast<DWORD>(length) != length) return NTE_FAIL;
    *outputLength = static_cast<DWORD>(length);
    return ERROR_SUCCESS;
  }
  CSecureBuffer plaintext;
  const uint32_t room = TokenRoom(*outputLength);
  if (plaintext.SetLength(room) == nullptr && room != 0) return NTE_NO_MEMORY;
  status = ToStatus(token->Decrypt(key.GetName(), paddingInfo, ciphertext, plaintext, flags));
  if (status != ERROR_SUCCESS) return status;
  if (plaintext.GetLength() != 0) std::memcpy(output, plaintext.GetData(), plaintext.GetLength());
  *outputLength = plaintext.GetLength();
  return ERROR_SUCCESS;
}

}  // namespace key_operations
