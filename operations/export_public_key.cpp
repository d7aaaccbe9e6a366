// Public key export on the key handle's side: the key pair's public key, from the
// token's public key object or from its certificate, as an RSA or an ECC public-key blob.
#include "cryptoki/cryptoki_key_pair.h"
#include "cryptoki/cryptoki_token.h"
#include "operations/key_operation_support.h"
#include "operations/key_pair_operations.h"

namespace key_operations {

SECURITY_STATUS ExportPublicKey(CKspKey& key, PublicBlob blob, BYTE* output,
                                DWORD* outputLength) {
  CCryptokiToken* token = CCryptokiLibrary::Instance()->FindToken(key.GetSlotId());
  if (!token || !token->LoadPublicKey(key.GetName()).IsOk()) return NTE_BAD_PUBLIC_KEY;
  // Held to the end: the key pair stays alive whatever a refresh does meanwhile.
  const CCryptokiKeyPairRef keyPair = token->GetKeyPair(key.GetName());
  if (!keyPair) return NTE_BAD_PUBLIC_KEY;
  // Refused as a blob type the provider does not give out is.
  const bool ecc = keyPair->GetCurve() != nullptr;
  if ((blob == PublicBlob::kRsa && ecc) || (blob == PublicBlob::kEcc && !ecc)) {
    return NTE_NOT_SUPPORTED;
  }
  if (!keyPair->HasPublicKey()) return NTE_BAD_PUBLIC_KEY;
  const uint32_t size = keyPair->GetPublicKeyBlobSize();
  if (output != nullptr) {
    if (*outputLength < size) return NTE_BAD_LEN;
    uint32_t written = 0;
    keyPair->WritePublicKeyBlob(output, &written);
  }
  *outputLength = size;
  return ERROR_SUCCESS;
}

}  // namespace key_operations
