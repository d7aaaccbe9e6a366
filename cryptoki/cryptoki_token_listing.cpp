// What a token shows of itself to a client listing its keys: the names of its key pairs,
// its slot description and label, and the certificate of a key.
#include <string>

#include "cryptoki/attribute_value.h"
#include "cryptoki/certificate_search.h"
#include "cryptoki/cryptoki_call.h"
#include "cryptoki/cryptoki_key_pair.h"
#include "cryptoki/cryptoki_session.h"
#include "cryptoki/cryptoki_token.h"
#include "encoding/text_converters.h"
#include "platform/cng.h"
#include "sys/mutex_lock.h"

namespace {

// The module's fixed-width text fields are padded with blanks (some modules use zeros).
WString FromPaddedField(const CK_UTF8CHAR* field, size_t width) {
  size_t length = width;
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == 0)) --length;
  WString text;
  Utf8ToUtf16(text, std::string(reinterpret_cast<const char*>(field), length));
  return text;
}

}  // namespace

void CCryptokiToken::ListKeys(std::vector<KeyListing>& listing) {
  CMutexLock lock(m_mutex);
  for (const auto& keyPair : m_keyPairs) {
    if (keyPair->GetName().empty()) continue;
    listing.push_back(
        KeyListing{keyPair->GetName(), keyPair->CanDecrypt(), keyPair->GetAlgorithmName()});
  }
}

WString CCryptokiToken::GetSlotDescription() {
  CMutexLock lock(m_mutex);
  if (!m_slotInfo) return WString();
  return FromPaddedField(m_slotInfo->slotDescription, sizeof m_slotInfo->slotDescription);
}

WString CCryptokiToken::ReadTokenLabel() {
  CK_TOKEN_INFO info = {};
  if (CallCryptoki(&CK_FUNCTION_LIST::C_GetTokenInfo, m_slotId, &info) != CKR_OK) {
    return WString();
  }
  return FromPaddedField(info.label, sizeof info.label);
}

CTokenResult CCryptokiToken::ReadCertificate(const WString& name, CSecureBuffer& certificate) {
  // An object search, so under the token mutex like every other search of the session.
  CMutexLock lock(m_mutex);
  const CCryptokiKeyPairRef keyPair = GetKeyPairLocked(name);
  if (!keyPair || !m_session) return CTokenResult::Found(CTokenResult::Finding::kNoKeyPair);
  const CK_SESSION_HANDLE session = m_session->GetHandle();
  CK_OBJECT_HANDLE object = 0;
  const CK_RV found = FindCertificate(session, keyPair->GetId(), &object);
  // The search's own way of saying it found none.
  if (found == CKR_FUNCTION_FAILED) return CTokenResult::Found(CTokenResult::Finding::kNoCertificate);
  if (found != CKR_OK) return found;
  return ReadAttributeValue(session, object, CKA_VALUE, certificate);
}
