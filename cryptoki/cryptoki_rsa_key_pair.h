// An RSA key pair on a token, built from its private key object.
#pragma once

#include "cryptoki/cryptoki_key_pair.h"
#include "cryptoki/cryptoki_rsa_private_key.h"

class CCryptokiRSAKeyPair : public CCryptokiKeyPair {
 public:
  // Reads the private key, looks for the public key object with its CKA_ID, and takes
  // the name from CKA_CONTAINER_NAME of the key's certificate, or of the private key
  // when the token holds no certificate for it. Never fails: what cannot be read stays
  // empty or 0.
  CCryptokiRSAKeyPair(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey);
  // The same for a private key whose common attributes are read already.
  CCryptokiRSAKeyPair(CK_SESSION_HANDLE session, const CCryptokiPrivateKey& privateKey);
  // A pair found through the objects of the standard profile, under the name given, with
  // its private key as read (null while the session cannot see it). Without its private
  // key object the pair expects the uses its public key allows (CKA_VERIFY for signing,
  // CKA_ENCRYPT for decryption), or every use when it has only a certificate, until the
  // private key is found.
  CCryptokiRSAKeyPair(CK_SESSION_HANDLE session, const CKeyPairObjects& objects,
                      const CCryptokiPrivateKey* privateKey);

  uint32_t GetSignatureLength() const override;
  uint32_t GetBlockLength() const override;
  uint32_t GetKeyLength() const override;
  uint32_t GetExactKeyLength() const override;
  CTokenResult BuildMechanism(const void* paddingInfo, DWORD flags,
                              CMechanism& mechanism) const override;
  const WString& GetAlgorithmName() const override;
  const WString& GetAlgorithmGroup() const override;

 protected:
  std::unique_ptr<CCryptokiPublicKey> PublicKeyFromCertificate(
      const CSecureBuffer& certificate) const override;

 private:
  void FindPublicKey(CK_SESSION_HANDLE session);
  // The key length from the public key, or from the private key's modulus; the exact
  // length from the public key's modulus, without one the rounded length.
  void SetKeyLength(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey);

  uint32_t m_keyLength = 0;
  uint32_t m_exactKeyLength = 0;
};
