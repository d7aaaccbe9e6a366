// The per-slot key operations of the library: each picks the token object of the slot
// and forwards.
#include "cryptoki/cryptoki_library.h"
#include "cryptoki/cryptoki_token.h"

// Tokens are made for every slot the module listed at load, with or without a token inserted. An
// empty reader therefore passes the check below, and only a slot missing from that list gives
// CKR_SLOT_ID_INVALID.
CK_RV CCryptokiLibrary::SignHash(CK_SLOT_ID slotId, const WString& name, const void* paddingInfo,
                                 const CSecureBuffer& data, CSecureBuffer& signature,
                                 DWORD flags) {
  CCryptokiToken* token = FindToken(slotId);
  if (token == nullptr) return CKR_SLOT_ID_INVALID;
  return token->SignHash(name, paddingInfo, data, signature, flags);
}

// For an unknown slot the output buffer is left as the caller passed it.
CK_RV CCryptokiLibrary::Decrypt(CK_SLOT_ID slotId, const WString& name, const void* paddingInfo,
                                const CSecureBuffer& input, CSecureBuffer& output, DWORD flags) {
  CCryptokiToken* token = FindToken(slotId);
  if (token == nullptr) return CKR_SLOT_ID_INVALID;
  return token->Decrypt(name, paddingInfo, input, output, flags);
}

// The return value is a length with no room for a status, so an unknown slot shows up as 0.
CK_ULONG CCryptokiLibrary::GetDecryptLength(CK_SLOT_ID slotId, const WString& name,
                                            const void* paddingInfo, const CSecureBuffer& input,
                                            DWORD flags) {
  CCryptokiToken* token = FindToken(slotId);
  if (token == nullptr) return 0;
  return token->GetDecryptLength(name, paddingInfo, input, flags);
}

// Only a status comes back; the key itself is not handed out here.
CK_RV CCryptokiLibrary::LoadPublicKey(CK_SLOT_ID slotId, const WString& name) {
  CCryptokiToken* token = FindToken(slotId);
  if (token == nullptr) return CKR_SLOT_ID_INVALID;
  return token->LoadPublicKey(name);
}

// The name, length and uses go to the token unchecked.
CK_RV CCryptokiLibrary::GenerateKeyPair(CK_SLOT_ID slotId, const WString& name,
                                        CK_ULONG keyLengthBits, bool allowSigning,
                                        bool allowDecryption) {
  CCryptokiToken* token = FindToken(slotId);
  if (token == nullptr) return CKR_SLOT_ID_INVALID;
  return token->GenerateKeyPair(name, keyLengthBits, allowSigning, allowDecryption);
}

// The token destroys the private key first. If that fails, the pair stays listed and its public
// objects are untouched; if another listed pair has the same CKA_ID, they are kept as well.
CK_RV CCryptokiLibrary::DeleteKeyPair(CK_SLOT_ID slotId, const WString& name) {
  CCryptokiToken* token = FindToken(slotId);
  if (token == nullptr) return CKR_SLOT_ID_INVALID;
  return token->DeleteKeyPair(name);
}
