/*
 * Builds a private key from a token object, reading its uses there, or from given uses alone.
 */
#include "cryptoki/cryptoki_private_key.h"

#include "cryptoki/attribute_value.h"

CCryptokiPrivateKey::CCryptokiPrivateKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object)
    : CCryptokiKey(session, object), m_handle(object) {
  ReadBooleanPair(session, object, CKA_DECRYPT, &m_canDecrypt, CKA_SIGN, &m_canSign);
}

// With handle 0, DeleteKeyPair reports no key pair.
CCryptokiPrivateKey::CCryptokiPrivateKey(const CSecureBuffer& id, bool canSign, bool canDecrypt,
                                         CK_KEY_TYPE keyType)
    : CCryptokiKey(id, keyType), m_handle(0), m_canDecrypt(canDecrypt), m_canSign(canSign) {}
