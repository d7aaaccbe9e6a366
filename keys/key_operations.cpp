// Opening a key by name, the facts about its key pair, and its properties. Key creation
// is in keys/key_creation.cpp; signing, decryption and export in operations/.
#include "keys/key_operations.h"

#include "cryptoki/cryptoki_key_pair.h"
#include "cryptoki/cryptoki_library.h"
#include "keys/key_properties.h"
#include "operations/key_operation_support.h"

namespace key_operations {

SECURITY_STATUS OpenKeyByName(const WCHAR* name, DWORD legacyKeySpec, DWORD flags, CKspKey** key) {
  CK_SLOT_ID slotId = 0;
  if (!CCryptokiLibrary::Instance()->FindKeySlot(name, &slotId)) return NTE_BAD_KEYSET;
  // Only the search: no login and no other token work until an operation needs it.
  *key = new CKspKey(slotId, name, legacyKeySpec, flags);
  return ERROR_SUCCESS;
}

SECURITY_STATUS GetKeyPairFacts(const CKspKey& key, KeyPairFacts* facts) {
  const CCryptokiKeyPairRef keyPair = FindKeyPairOfKey(key);
  if (!keyPair) return NTE_BAD_KEYSET;
  facts->canSign = keyPair->CanSign();
  facts->canDecrypt = keyPair->CanDecrypt();
  facts->keyLengthBits = keyPair->GetKeyLength();
  facts->exactKeyLengthBits = keyPair->GetExactKeyLength();
  facts->signatureLengthBits = keyPair->GetSignatureLength();
  facts->ecdsa = keyPair->GetCurve() != nullptr;
  return ERROR_SUCCESS;
}

SECURITY_STATUS GetKeyPropertyInfo(const CKspKey& key, const WCHAR* name, DWORD, DWORD* size,
                                   KeyPropertyId* which) {
  KeyProperty property = KeyProperty::kName;
  const SECURITY_STATUS status = LookUpKeyProperty(key, name, &property, size);
  if (status == ERROR_SUCCESS) *which = static_cast<KeyPropertyId>(property);
  return status;
}

SECURITY_STATUS GetKeyProperty(const CKspKey& key, KeyPropertyId which, BYTE* output, DWORD size) {
  return ReadKeyProperty(key, static_cast<KeyProperty>(which), output, size);
}

// The flags (NCRYPT_PERSIST_FLAG and any other) change nothing about what is set.
SECURITY_STATUS SetKeyProperty(CKspKey& key, const WCHAR* name, const BYTE* input, DWORD inputSize,
                               DWORD) {
  return WriteKeyProperty(key, name, input, inputSize);
}

}  // namespace key_operations
