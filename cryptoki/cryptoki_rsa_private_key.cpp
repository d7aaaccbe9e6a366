/*
 * Adds a cached modulus length in bits to a private key. The constructors leave it at 0;
 * GetModulusBits asks the token on first need, unless SetModulusBits has supplied the length
 * before.
 */
#include "cryptoki/cryptoki_rsa_private_key.h"

#include "cryptoki/attribute_value.h"
#include "cryptoki/cryptoki_call.h"

CCryptokiRSAPrivateKey::CCryptokiRSAPrivateKey(CK_SESSION_HANDLE session,
                                               CK_OBJECT_HANDLE object)
    : CCryptokiPrivateKey(session, object) {}

CCryptokiRSAPrivateKey::CCryptokiRSAPrivateKey(const CCryptokiPrivateKey& read)
    : CCryptokiPrivateKey(read) {}

CCryptokiRSAPrivateKey::CCryptokiRSAPrivateKey(const CSecureBuffer& id, bool canSign,
                                               bool canDecrypt)
    : CCryptokiPrivateKey(id, canSign, canDecrypt) {}

uint32_t CCryptokiRSAPrivateKey::GetModulusBits(CK_SESSION_HANDLE session,
                                                CK_OBJECT_HANDLE object) {
  // 0 stands for a length not known yet. Without a session or an object there is nothing to ask,
  // and the answer stays 0.
  if (m_modulusBits != 0 || session == 0 || object == 0) return m_modulusBits;
  // The null value pointer asks for the size alone; a modulus of 256 bytes gives 2048.
  CK_ATTRIBUTE modulus = {CKA_MODULUS, nullptr, 0};
  const CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetAttributeValue, session, object,
                                &modulus, static_cast<CK_ULONG>(1));
  if (rv == CKR_OK && IsUsableLength(CKA_MODULUS, modulus.ulValueLen)) {
    m_modulusBits = static_cast<uint32_t>(modulus.ulValueLen * 8);
  }
  return m_modulusBits;
}
