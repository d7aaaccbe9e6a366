// Deleting a key pair from its token: the private key first, since that is what makes
// it a key a client can use; its public key and certificate only once that is gone.
#include <algorithm>

#include "cryptoki/cryptoki_call.h"
#include "cryptoki/cryptoki_key_pair.h"
#include "cryptoki/cryptoki_session.h"
#include "cryptoki/cryptoki_token.h"
#include "platform/cng.h"
#include "sys/mutex_lock.h"

namespace {

// Objects are gathered in rounds of this many before they are destroyed; a module that
// never reports the end of its search is not followed further than the last round.
constexpr CK_ULONG kSearchRound = 16;
constexpr int kMaxSearchRounds = 16;

bool SameBytes(const CSecureBuffer& a, const CSecureBuffer& b) {
  return a.GetLength() == b.GetLength() &&
         std::equal(a.GetData(), a.GetData() + a.GetLength(), b.GetData());
}

}  // namespace

CTokenResult CCryptokiToken::DeleteKeyPair(const WString& name) {
  // Held across the lookup, so that the pair found is the one dropped.
  CMutexLock lock(m_mutex);
  // A pair listed before the login has its private key looked for now.
  const CCryptokiKeyPairRef keyPair = GetUsableKeyPairLocked(name);
  if (!keyPair || !m_session || keyPair.session != m_session ||
      keyPair->GetPrivateKeyHandle() == 0) {
    return CTokenResult::Found(CTokenResult::Finding::kNoKeyPair);
  }
  const CK_RV rv = m_session->DestroyKeyPair(*keyPair.keyPair, !IsIdSharedLocked(*keyPair.keyPair));
  if (rv != CKR_OK) return rv;
  DropKeyPairLocked(*keyPair.keyPair);
  return CKR_OK;
}

bool CCryptokiToken::IsIdSharedLocked(const CCryptokiKeyPair& keyPair) const {
  for (const auto& other : m_keyPairs) {
    if (other.get() != &keyPair && SameBytes(other->GetId(), keyPair.GetId())) return true;
  }
  return false;
}

void CCryptokiToken::DropKeyPairLocked(const CCryptokiKeyPair& keyPair) {
  const auto it = std::find_if(m_keyPairs.begin(), m_keyPairs.end(),
                               [&](const auto& entry) { return entry.get() == &keyPair; });
  if (it == m_keyPairs.end()) return;
  const uint32_t removed = static_cast<uint32_t>(it - m_keyPairs.begin());
  m_keyPairs.erase(it);
  // Recorded positions behind the removed pair move down by one; those of the pair go.
  for (auto entry = m_positions.begin(); entry != m_positions.end();) {
    if (entry->second == removed) {
      entry = m_positions.erase(entry);
      continue;
    }
    if (entry->second > removed) --entry->second;
    ++entry;
  }
}

CK_RV CCryptokiSession::DestroyKeyPair(const CCryptokiKeyPair& keyPair, bool withRelatedObjects) {
  const CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_DestroyObject, m_handle.load(),
                                keyPair.GetPrivateKeyHandle());
  if (rv != CKR_OK) return rv;
  if (withRelatedObjects) {
    DestroyObjectsWithId(CKO_PUBLIC_KEY, keyPair.GetId());
    DestroyObjectsWithId(CKO_CERTIFICATE, keyPair.GetId());
  }
  return CKR_OK;
}

void CCryptokiSession::DestroyObjectsWithId(CK_OBJECT_CLASS objectClass,
                                            const CSecureBuffer& identifier) {
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &objectClass, sizeof objectClass},
      {CKA_ID, const_cast<uint8_t*>(identifier.GetData()), identifier.GetLength()},
  };
  const CK_SESSION_HANDLE session = m_handle;
  if (CallCryptoki(&CK_FUNCTION_LIST::C_FindObjectsInit, session, search,
                   static_cast<CK_ULONG>(2)) != CKR_OK) {
    return;
  }
  std::vector<CK_OBJECT_HANDLE> found;
  for (int i = 0; i < kMaxSearchRounds; ++i) {
    CK_OBJECT_HANDLE round[kSearchRound];
    CK_ULONG count = 0;
    if (CallCryptoki(&CK_FUNCTION_LIST::C_FindObjects, session, round, kSearchRound, &count) !=
            CKR_OK ||
        count == 0 || count > kSearchRound) {
      break;
    }
    found.insert(found.end(), round, round + count);
  }
  CallCryptoki(&CK_FUNCTION_LIST::C_FindObjectsFinal, session);
  // The private key is gone already: what is left over is untidy, not a failure.
  for (CK_OBJECT_HANDLE object : found) {
    CallCryptoki(&CK_FUNCTION_LIST::C_DestroyObject, session, object);
  }
}
