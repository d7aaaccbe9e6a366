// A key pair on a token: the private key, the matching public key when the token has
// one, the certificate value once loaded, and the CNG name of the pair.
#pragma once

#include <cstdint>
#include <memory>

#include "cryptoki/cryptoki_private_key.h"
#include "cryptoki/cryptoki_public_key.h"
#include "cryptoki/key_pair_objects.h"
#include "cryptoki/token_result.h"
#include "encoding/secure_buffer.h"
#include "platform/win32.h"

class CMechanism;
struct EcCurve;

// Made by the token's session for every private key it lists or generates; shared by
// the token's list and by the references that lookups hand out. No lock of its own:
// the private key, the name and the key length never change after construction.
class CCryptokiKeyPair {
 public:
  virtual ~CCryptokiKeyPair();
  CCryptokiKeyPair(const CCryptokiKeyPair&) = delete;
  CCryptokiKeyPair& operator=(const CCryptokiKeyPair&) = delete;

  // All three in bits: a 2048-bit key answers 2048 to each.
  virtual uint32_t GetSignatureLength() const = 0;
  virtual uint32_t GetBlockLength() const = 0;
  virtual uint32_t GetKeyLength() const = 0;
  // The key's size to the bit, which the three above round up to whole bytes (2047 for
  // a 2047-bit key): what an encoding that works to the bit needs. The rounded length
  // where the exact one cannot be known.
  virtual uint32_t GetExactKeyLength() const = 0;
  // The mechanism for a CNG padding choice (flags and padding information); CKR_OK, or
  // the status that refuses the choice.
  virtual CTokenResult BuildMechanism(const void* paddingInfo, DWORD flags,
                                      CMechanism& mechanism) const = 0;
  virtual const WString& GetAlgorithmName() const = 0;
  virtual const WString& GetAlgorithmGroup() const = 0;
  // The curve of an EC key pair; null for RSA.
  virtual const EcCurve* GetCurve() const { return nullptr; }

  // Empty when no name could be read; such a pair is found only under the empty name.
  const WString& GetName() const { return m_name; }
  // The private key's CKA_ID.
  const CSecureBuffer& GetId() const { return m_privateKey->GetId(); }
  bool CanSign() const { return m_privateKey->CanSign(); }
  bool CanDecrypt() const { return m_privateKey->CanDecrypt(); }
  // What signing and decryption use: the private key this pair was made from, so that
  // two pairs of one name each sign with their own key and export their own public key.
  CK_OBJECT_HANDLE GetPrivateKeyHandle() const { return m_privateKey->GetHandle(); }
  bool HasPublicKey() const { return m_publicKey != nullptr; }
  bool HasCertificate() const { return m_certificate != nullptr; }
  // The objects the pair was found as, in the standard profile; null for a pair found
  // through its private key (the maker's tokens).
  const CKeyPairObjects* GetObjects() const { return m_objects.get(); }
  // The CKA_LABEL the name came from; empty when the pair has none.
  const CSecureBuffer& GetLabel() const;
  // The caller has made sure there is a public key.
  uint32_t GetPublicKeyBlobSize() const { return m_publicKey->GetBlobSize(); }
  uint32_t WritePublicKeyBlob(uint8_t* output, uint32_t* length) const {
    return m_publicKey->WriteBlob(output, length);
  }

  // Public key export fills these in under the token mutex: the certificate value is
  // kept, and a public key made from it replaces any the pair had. A certificate that
  // holds no readable key of the pair's type leaves the pair without a public key.
  void SetCertificate(const CSecureBuffer& certificate);
  void CreatePublicKeyFromCertificate();

 protected:
  CCryptokiKeyPair();

  // The public key a certificate holds, when it is a key of this pair's type; else null.
  virtual std::unique_ptr<CCryptokiPublicKey> PublicKeyFromCertificate(
      const CSecureBuffer& certificate) const = 0;
  // The public key object with the private key's CKA_ID, the first the search returns;
  // 0 when there is none or the search fails.
  CK_OBJECT_HANDLE FindPublicKeyObject(CK_SESSION_HANDLE session) const;
  // The name from CKA_CONTAINER_NAME of the key's certificate, or of the private key
  // when the token holds no certificate for it; stays empty when it cannot be read.
  void ReadName(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey);

  std::unique_ptr<CCryptokiPrivateKey> m_privateKey;
  std::unique_ptr<CCryptokiPublicKey> m_publicKey;
  std::unique_ptr<CSecureBuffer> m_certificate;
  std::unique_ptr<const CKeyPairObjects> m_objects;
  WString m_name;
};
