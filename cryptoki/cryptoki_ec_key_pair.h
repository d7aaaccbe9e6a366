// An ECDSA key pair on a token (CKK_EC) on one of the curves of encoding/ec_curve.h.
#pragma once

#include "cryptoki/cryptoki_ec_private_key.h"
#include "cryptoki/cryptoki_key_pair.h"

class CCryptokiECKeyPair : public CCryptokiKeyPair {
 public:
  // A private key whose common attributes are read already: its curve, the public key
  // object with its CKA_ID (whose CKA_EC_PARAMS names the curve when the private key
  // does not), and the name as an RSA pair's. Never fails: what cannot be read stays empty.
  CCryptokiECKeyPair(CK_SESSION_HANDLE session, const CCryptokiPrivateKey& privateKey);
  // A pair found through the objects of the standard profile, under the name given, with
  // its private key as read (null while the session cannot see it); until it is found the
  // pair expects to sign when its public key verifies, or when it has only a certificate.
  // Without a public key object the certificate's key serves, and names the curve when
  // neither key does.
  CCryptokiECKeyPair(CK_SESSION_HANDLE session, const CKeyPairObjects& objects,
                     const CCryptokiPrivateKey* privateKey);

  // The curve's size in bits for the key and its "Block Length", as RSA keys report
  // their size; a signature is r || s, each as long as a coordinate.
  uint32_t GetSignatureLength() const override;
  uint32_t GetBlockLength() const override;
  uint32_t GetKeyLength() const override;
  uint32_t GetExactKeyLength() const override;
  CTokenResult BuildMechanism(const void* paddingInfo, DWORD flags,
                              CMechanism& mechanism) const override;
  // "ECDSA_P256", "ECDSA_P384" or "ECDSA_P521"; the group "ECDSA".
  const WString& GetAlgorithmName() const override;
  const WString& GetAlgorithmGroup() const override;
  // Null when neither key names one of our curves: such a pair is not listed.
  const EcCurve* GetCurve() const override { return m_curve; }

 protected:
  std::unique_ptr<CCryptokiPublicKey> PublicKeyFromCertificate(
      const CSecureBuffer& certificate) const override;

 private:
  // The curve once known: the private key's, else the public key's (which may come from
  // the certificate); the algorithm name follows it.
  void SetCurve();

  const EcCurve* m_curve = nullptr;
  WString m_algorithmName;
};
