// The key operations served so far work on the token layer: opening a key by name and
// the facts about its key pair. Key creation is not done yet (NTE_NOT_SUPPORTED),
// and the operations with the private or the public key find no key pair yet
// (NTE_BAD_KEYSET).
#include "keys/key_operations.h"

#include "cryptoki/cryptoki_library.h"
#include "keys/cryptoki_key_pair.h"

namespace key_operations {

SECURITY_STATUS OpenKeyByName(const WCHAR* name, DWORD legacyKeySpec, DWORD flags, CKspKey** key) {
  CK_SLOT_ID slotId = 0;
  if (!CCryptokiLibrary::Instance()->FindKeySlot(name, &slotId)) return NTE_BAD_KEYSET;
  // Only the search: no login and no other token work until an operation needs it.
  *key = new CKspKey(slotId, name, legacyKeySpec, flags);
  return ERROR_SUCCESS;
}

SECURITY_STATUS GetKeyPairFacts(const CKspKey& key, KeyPairFacts* facts) {
  const CCryptokiKeyPairRef keyPair =
      CCryptokiLibrary::Instance()->GetKeyPair(key.GetSlotId(), key.GetName());
  if (!keyPair) return NTE_BAD_KEYSET;
  facts->canSign = keyPair->CanSign();
  facts->canDecrypt = keyPair->CanDecrypt();
  facts->keyLengthBits = keyPair->GetKeyLength();
  return ERROR_SUCCESS;
}

SECURITY_STATUS GetKeyPropertyInfo(const CKspKey&, const WCHAR*, DWORD, DWORD*, KeyPropertyId*) {
  return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS GetKeyProperty(const CKspKey&, KeyPropertyId, BYTE*, DWORD) {
  return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS SetKeyProperty(CKspKey&, const WCHAR*, const BYTE*, DWORD, DWORD) {
  return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS FinalizeKey(CKspKey&, DWORD) { return NTE_NOT_SUPPORTED; }

SECURITY_STATUS SignHash(CKspKey&, void*, const BYTE*, DWORD, BYTE*, DWORD*, DWORD) {
  return NTE_BAD_KEYSET;
}

SECURITY_STATUS Decrypt(CKspKey&, void*, const BYTE*, DWORD, BYTE*, DWORD*, DWORD) {
  return NTE_BAD_KEYSET;
}

}  // namespace key_operations
