/*
 * Sets up the part of a public key that does not depend on the algorithm: two usage flags, read
 * together from the token object.
 */
#include "cryptoki/cryptoki_public_key.h"

#include "cryptoki/attribute_value.h"

CCryptokiPublicKey::CCryptokiPublicKey() = default;

CCryptokiPublicKey::CCryptokiPublicKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                       const CSecureBuffer& id, CK_KEY_TYPE keyType)
    : CCryptokiKey(id, keyType) {
  ReadBooleanPair(session, object, CKA_ENCRYPT, &m_canEncrypt, CKA_VERIFY, &m_canVerify);
}

CCryptokiPublicKey::~CCryptokiPublicKey() = default;
