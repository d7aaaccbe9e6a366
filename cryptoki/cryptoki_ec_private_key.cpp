#include "cryptoki/cryptoki_ec_private_key.h"

#include "cryptoki/attribute_value.h"

CCryptokiECPrivateKey::CCryptokiECPrivateKey(CK_SESSION_HANDLE session,
                                             const CCryptokiPrivateKey& read)
    : CCryptokiPrivateKey(read) {
  ForbidDecryption();
  // With handle 0 there is no object to ask, and the curve stays null.
  if (GetHandle() != 0) m_curve = ReadEcCurve(session, GetHandle());
}

CCryptokiECPrivateKey::CCryptokiECPrivateKey(const CSecureBuffer& id, bool canSign)
    : CCryptokiPrivateKey(id, canSign, false, CKK_EC) {}
