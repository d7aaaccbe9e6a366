// The maker's tokens: keys meant for CNG are the private keys that carry the vendor
// boolean 0x8000002E, named by the vendor attribute CKA_CONTAINER_NAME; a new key pair
// gets its name as CKA_ID, and the token gives it its container name.
#pragma once

#include "cryptoki/token_profile.h"

class CMakerTokenProfile : public CTokenProfile {
 public:
  // Every present token is served, without asking the module anything.
  CK_RV IsTokenServed(CK_SLOT_ID slotId, bool* served) const override;
  // At most 128 private keys; those of a type other than RSA and EC are left out.
  CK_RV FindKeyPairs(CK_SESSION_HANDLE session, bool loggedIn,
                     std::vector<std::shared_ptr<CCryptokiKeyPair>>& found) const override;
  // Every pair was found through its private key: nothing to complete.
  CK_RV FindPrivateKey(CK_SESSION_HANDLE session, const CCryptokiKeyPair& keyPair,
                       std::shared_ptr<CCryptokiKeyPair>& completed) const override;
  CK_RV GenerateKeyPair(CK_SESSION_HANDLE session, const WString& name,
                        const CKeyGenerationRequest& request, CK_OBJECT_HANDLE* publicKey,
                        CK_OBJECT_HANDLE* privateKey) const override;
  // Read back from the token like any pair: its name is the container name the token gave.
  std::shared_ptr<CCryptokiKeyPair> MakeGeneratedKeyPair(CK_SESSION_HANDLE session,
                                                         const WString& name,
                                                         CK_OBJECT_HANDLE publicKey,
                                                         CK_OBJECT_HANDLE privateKey) const override;
  // The label is not the maker's way of naming: the certificate gets none.
  CK_RV CreateCertificate(CK_SESSION_HANDLE session, const CSecureBuffer& id,
                          const CSecureBuffer& label, const CSecureBuffer& certificate,
                          CK_OBJECT_HANDLE* created) const override;
};
