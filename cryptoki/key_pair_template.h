// The two attribute templates of a C_GenerateKeyPair call and the call itself. Each token
// profile lists its attributes in its own order; what depends on the kind of key (the
// mechanism, CKA_KEY_TYPE, the size attributes, the decryption usage only RSA keys have)
// comes from here, so that both profiles make RSA and EC pairs through one call.
#pragma once

#include <vector>

#include "cryptoki/pkcs11_types.h"
#include "encoding/ec_curve.h"
#include "encoding/secure_buffer.h"

// What FinalizeKey asks the token to make.
struct CKeyGenerationRequest {
  // Null: an RSA key pair of modulusBits; else an ECDSA key pair on this curve.
  const EcCurve* curve = nullptr;
  CK_ULONG modulusBits = 0;
  bool allowSigning = false;
  // Ignored for an EC pair, which never decrypts.
  bool allowDecryption = false;
};

class CKeyPairTemplate {
 public:
  enum Side { kPublicKey = 0, kPrivateKey = 1 };

  // A curve whose parameters cannot be copied (no memory) makes Generate answer
  // CKR_HOST_MEMORY without calling the module.
  explicit CKeyPairTemplate(const CKeyGenerationRequest& request);
  // The templates point into this object's own members.
  CKeyPairTemplate(const CKeyPairTemplate&) = delete;
  CKeyPairTemplate& operator=(const CKeyPairTemplate&) = delete;

  void AddFlag(Side side, CK_ATTRIBUTE_TYPE type, bool value);
  // The bytes stay the caller's and must live until Generate has returned.
  void AddBytes(Side side, CK_ATTRIBUTE_TYPE type, const CSecureBuffer& value);
  // CKA_CLASS of the side's key, and CKA_KEY_TYPE of the request's kind.
  void AddClass(Side side);
  void AddKeyType(Side side);
  // CKA_VERIFY or CKA_SIGN as the request allows signing.
  void AddSigningUse(Side side);
  // CKA_ENCRYPT or CKA_DECRYPT as the request allows decryption; nothing for an EC key,
  // since asking a module for a use the key type has not is asking to be refused.
  void AddDecryptionUse(Side side);
  // The public key's size: CKA_MODULUS_BITS, followed by CKA_PUBLIC_EXPONENT 65537 when
  // withExponent, or CKA_EC_PARAMS with the curve's named-curve identifier.
  void AddPublicKeySize(bool withExponent);

  // C_GenerateKeyPair with the request's mechanism (no parameter) and both templates.
  CK_RV Generate(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* publicKey,
                 CK_OBJECT_HANDLE* privateKey);

 private:
  bool IsEc() const { return m_request.curve != nullptr; }
  void Add(Side side, CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG length);

  const CKeyGenerationRequest m_request;
  // The values the templates point at; the module only reads them.
  CK_BBOOL m_true = CK_TRUE;
  CK_BBOOL m_false = CK_FALSE;
  CK_OBJECT_CLASS m_classes[2] = {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY};
  CK_KEY_TYPE m_keyType;
  CK_ULONG m_modulusBits;
  CK_BYTE m_exponent[3] = {0x01, 0x00, 0x01};
  CSecureBuffer m_ecParameters;
  std::vector<CK_ATTRIBUTE> m_attributes[2];
};
