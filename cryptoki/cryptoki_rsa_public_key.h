// An RSA public key: modulus and public exponent as big-endian unsigned byte strings,
// exported as a CNG RSA public-key blob.
#pragma once

#include "cryptoki/cryptoki_public_key.h"

class CCryptokiRSAPublicKey : public CCryptokiPublicKey {
 public:
  // Reads CKA_MODULUS and CKA_PUBLIC_EXPONENT; both stay empty unless both are read.
  CCryptokiRSAPublicKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        const CSecureBuffer& id, CK_KEY_TYPE keyType);
  // A key whose values come from elsewhere than a token object (a certificate).
  CCryptokiRSAPublicKey(const CSecureBuffer& modulus, const CSecureBuffer& exponent);

  // 24-byte header, then the exponent, then the modulus.
  uint32_t GetBlobSize() const override;
  uint32_t WriteBlob(uint8_t* output, uint32_t* length) const override;

  // Both values are there: a key that can be exported.
  bool IsComplete() const;
  const CSecureBuffer& GetModulus() const { return m_modulus; }
  // The modulus's size to the bit, leading zero bits not counted: 2047 for a 2047-bit
  // modulus, which takes 256 bytes.
  uint32_t GetExactModulusBits() const;
  const CSecureBuffer& GetPublicExponent() const { return m_exponent; }

 private:
  CSecureBuffer m_modulus;
  CSecureBuffer m_exponent;
};
