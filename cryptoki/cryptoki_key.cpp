#include "cryptoki/cryptoki_key.h"

#include "cryptoki/attribute_value.h"
#include "cryptoki/cryptoki_call.h"

CCryptokiKey::CCryptokiKey() = default;

CCryptokiKey::CCryptokiKey(const CSecureBuffer& id, CK_KEY_TYPE keyType)
    : m_id(id), m_keyType(keyType) {}

CCryptokiKey::CCryptokiKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
  CK_ATTRIBUTE attributes[] = {
      {CKA_KEY_TYPE, nullptr, 0},
      {CKA_ID, nullptr, 0},
  };
  CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetAttributeValue, session, object, attributes,
                          static_cast<CK_ULONG>(2));
  const bool typeReadable = IsAttributeDelivered(rv, attributes[0]) &&
                            attributes[0].ulValueLen == sizeof(CK_KEY_TYPE);
  const bool idReadable = IsAttributeDelivered(rv, attributes[1]);

  // Each attribute is asked for again only when its length could be read; the other
  // keeps a null pointer and is only a length query.
  CK_KEY_TYPE keyType = CKK_RSA;
  attributes[0].pValue = typeReadable ? &keyType : nullptr;
  if (!typeReadable) attributes[0].ulValueLen = 0;
  CSecureBuffer id;
  const CK_ULONG idLength = idReadable ? attributes[1].ulValueLen : 0;
  attributes[1].pValue = idReadable ? id.SetLength(static_cast<uint32_t>(idLength)) : nullptr;
  attributes[1].ulValueLen = attributes[1].pValue ? idLength : 0;

  rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetAttributeValue, session, object, attributes,
                    static_cast<CK_ULONG>(2));
  if (typeReadable && IsAttributeDelivered(rv, attributes[0])) m_keyType = keyType;
  // An identifier the second call did not deliver stays empty rather than holding bytes
  // the module never wrote.
  if (attributes[1].pValue && IsAttributeDelivered(rv, attributes[1]) &&
      attributes[1].ulValueLen <= idLength) {
    id.SetLength(static_cast<uint32_t>(attributes[1].ulValueLen));
    m_id = id;
  }
}
