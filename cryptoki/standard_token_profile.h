// Any PKCS #11 module. Keys are found through the objects a public session can see
// (certificates that hold an RSA or EC key, RSA and EC public keys on the token), paired
// with their private key of the same type by CKA_ID once the session is logged in, and
// named by CKA_LABEL: of the certificate, else of the public key, else of the private
// key; without a label, by the CKA_ID in lower-case hex. New key pairs share a random
// 20-byte CKA_ID and carry their name as CKA_LABEL. Only initialised tokens are served.
#pragma once

#include "cryptoki/token_profile.h"

class CStandardTokenProfile : public CTokenProfile {
 public:
  CK_RV IsTokenServed(CK_SLOT_ID slotId, bool* served) const override;
  // At most 128 objects of each kind; private keys only when logged in.
  CK_RV FindKeyPairs(CK_SESSION_HANDLE session, bool loggedIn,
                     std::vector<std::shared_ptr<CCryptokiKeyPair>>& found) const override;
  CK_RV FindPrivateKey(CK_SESSION_HANDLE session, const CCryptokiKeyPair& keyPair,
                       std::shared_ptr<CCryptokiKeyPair>& completed) const override;
  CK_RV GenerateKeyPair(CK_SESSION_HANDLE session, const WString& name,
                        const CKeyGenerationRequest& request, CK_OBJECT_HANDLE* publicKey,
                        CK_OBJECT_HANDLE* privateKey) const override;
  std::shared_ptr<CCryptokiKeyPair> MakeGeneratedKeyPair(CK_SESSION_HANDLE session,
                                                         const WString& name,
                                                         CK_OBJECT_HANDLE publicKey,
                                                         CK_OBJECT_HANDLE privateKey) const override;
  // With the pair's CKA_ID and CKA_LABEL, and the subject that X.509 certificate objects
  // must carry.
  CK_RV CreateCertificate(CK_SESSION_HANDLE session, const CSecureBuffer& id,
                          const CSecureBuffer& label, const CSecureBuffer& certificate,
                          CK_OBJECT_HANDLE* created) const override;
};
