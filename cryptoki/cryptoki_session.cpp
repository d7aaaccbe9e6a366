/*
 * Opens, logs in, closes and finally retires one PKCS #11 session, and runs key searches and
 * certificate storage on it, with their details left to m_profile. Open, Close, the logins and
 * Logout record their outcome through SetOpen and SetLoggedIn, which count each change; by that
 * count UpdateState notices that a module answer has been overtaken. After Shutdown, Open refuses
 * and UpdateState no longer asks the module. A successful key search is remembered in m_keysFound
 * until Close, Shutdown or a forced search clears it.
 */
#include "cryptoki/cryptoki_session.h"

#include "cryptoki/check_ck_rv.h"
#include "cryptoki/cryptoki_call.h"
#include "cryptoki/cryptoki_key_pair.h"
#include "cryptoki/module_answers.h"
#include "cryptoki/token_profile.h"
#include "sys/mutex_lock.h"

CCryptokiSession::CCryptokiSession(CK_SLOT_ID slotId, const CTokenProfile& profile)
    : m_slotId(slotId), m_profile(profile) {}

CCryptokiSession::~CCryptokiSession() {
  // Logout comes first because it needs the session still open. Shutdown leaves both flags false,
  // so after it nothing is called here.
  if (m_loggedIn) Logout();
  if (m_open) Close();
}

CK_RV CCryptokiSession::Open() {
  // A session the token has let go of stays closed: its handle may already name a
  // session of a token inserted since.
  if (m_shutDown) return CKR_SESSION_CLOSED;
  CK_SESSION_HANDLE handle = 0;
  const CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_OpenSession, m_slotId,
                                static_cast<CK_FLAGS>(CKF_SERIAL_SESSION | CKF_RW_SESSION),
                                static_cast<CK_VOID_PTR>(nullptr), static_cast<CK_NOTIFY>(nullptr),
                                &handle);
  if (rv == CKR_OK) {
    // The handle is stored before the flag, so a thread that sees the session open also finds its
    // handle.
    m_handle = handle;
    SetOpen(true);
  }
  return rv;
}

CK_RV CCryptokiSession::Close() {
  // Cleared even when closing fails, so that the next FindKeys searches again.
  m_keysFound = false;
  if (!m_open) return CKR_SESSION_CLOSED;
  const CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_CloseSession, m_handle.load());
  // A session that is closed already counts as closed. After another failure the flag stays, as
  // the session may still exist.
  if (rv == CKR_OK || rv == CKR_SESSION_CLOSED) SetOpen(false);
  return rv;
}

CK_RV CCryptokiSession::Logout() {
  if (!m_loggedIn) return CKR_USER_NOT_LOGGED_IN;
  const CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_Logout, m_handle.load());
  // Being logged out already reaches the same state, so the flag is cleared, but the caller still
  // gets the module's code.
  if (rv == CKR_OK || rv == CKR_USER_NOT_LOGGED_IN) SetLoggedIn(false);
  return rv;
}

CK_RV CCryptokiSession::UpdateState() {
  if (m_shutDown) return CKR_OK;
  // The answer describes the session as it was when the module was asked. A login,
  // logout, open or close recorded on another thread since then knows better, and is
  // not undone by it.
  const uint64_t asked = GetStateChanges();
  CK_SESSION_INFO info = {};
  const CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetSessionInfo, m_handle.load(), &info);
  // An unknown handle is an answer and not a failure: the session is gone, and its login with it.
  if (rv == CKR_SESSION_HANDLE_INVALID) {
    SetStateUnlessChanged(asked, false, false);
    return CKR_OK;
  }
  if (rv != CKR_OK) return rv;
  // Every state but the two public ones counts as logged in.
  SetStateUnlessChanged(
      asked, true, info.state != CKS_RO_PUBLIC_SESSION && info.state != CKS_RW_PUBLIC_SESSION);
  return CKR_OK;
}

uint64_t CCryptokiSession::GetStateChanges() {
  CStdMutexLock lock(m_stateLock);
  return m_stateChanges;
}

void CCryptokiSession::SetOpen(bool open) {
  CStdMutexLock lock(m_stateLock);
  m_open = open;
  ++m_stateChanges;
}

void CCryptokiSession::SetLoggedIn(bool loggedIn) {
  CStdMutexLock lock(m_stateLock);
  m_loggedIn = loggedIn;
  ++m_stateChanges;
}

void CCryptokiSession::SetStateUnlessChanged(uint64_t asked, bool open, bool loggedIn) {
  CStdMutexLock lock(m_stateLock);
  // If asked is 5 and a login has since made the count 6, the answer is dropped. The comparison
  // and both writes share one hold of the lock, so no counted change can fall between them. The
  // count is left alone here, so overlapping updates do not cancel each other.
  if (m_stateChanges != asked) return;
  m_open = open;
  m_loggedIn = loggedIn;
}

int CCryptokiSession::GetState() {
  // The result is ignored: when the module cannot be asked, the flags last recorded give the
  // state.
  UpdateState();
  if (!m_open) return kNotOpen;
  return m_loggedIn ? kLoggedIn : kOpen;
}

void CCryptokiSession::Shutdown() {
  CMutexLock lock(m_mutex);
  // Set before the logout, so that an Open starting from now on is refused.
  m_shutDown = true;
  if (m_loggedIn) Logout();
  if (m_open) Close();
  m_keysFound = false;
  // Logout and Close keep their flags when the module fails, so both are forced here. This also
  // raises the count, and an UpdateState that asked earlier cannot set them again.
  SetOpen(false);
  SetLoggedIn(false);
}

// After an earlier successful search the list is left untouched. A search adds its pairs behind
// those already in keyList without looking for duplicates, which matters to a caller that forces
// one.
CK_RV CCryptokiSession::FindKeys(std::vector<std::shared_ptr<CCryptokiKeyPair>>& keyList,
                                 bool force) {
  if (force) m_keysFound = false;
  if (m_keysFound) return CKR_OK;
  return SearchKeys(keyList);
}

CK_RV CCryptokiSession::SearchKeys(std::vector<std::shared_ptr<CCryptokiKeyPair>>& keyList) {
  if (!m_open) return CKR_SESSION_CLOSED;
  // Built aside first, so that a failure half way leaves the list as it was and the
  // next refresh searches again without listing a key twice.
  std::vector<std::shared_ptr<CCryptokiKeyPair>> found;
  const CK_RV rv = m_profile.FindKeyPairs(m_handle.load(), m_loggedIn, found);
  if (rv != CKR_OK) return rv;
  keyList.insert(keyList.end(), found.begin(), found.end());
  // Set only on success; a search that finds no key counts as done too.
  m_keysFound = true;
  return CKR_OK;
}

std::shared_ptr<CCryptokiKeyPair> CCryptokiSession::AddGeneratedKeyPair(
    const WString& name, CK_OBJECT_HANDLE publicKey, CK_OBJECT_HANDLE privateKey) {
  return m_profile.MakeGeneratedKeyPair(m_handle.load(), name, publicKey, privateKey);
}

std::shared_ptr<CCryptokiKeyPair> CCryptokiSession::CompleteKeyPair(
    const CCryptokiKeyPair& keyPair) {
  std::shared_ptr<CCryptokiKeyPair> completed;
  // A failed search and a private key that is not there both end in an empty pointer.
  if (m_profile.FindPrivateKey(m_handle.load(), keyPair, completed) != CKR_OK) return nullptr;
  return completed;
}

CK_RV CCryptokiSession::LoginWithoutPin() {
  if (!m_open) return CKR_SESSION_CLOSED;
  const CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_Login, m_handle.load(),
                                static_cast<CK_USER_TYPE>(CKU_USER),
                                static_cast<CK_UTF8CHAR_PTR>(nullptr), static_cast<CK_ULONG>(0));
  // PKCS #11 shares the login among an application's sessions with a token, so another session may
  // have logged in before. That counts as logged in here, though the code is returned unchanged.
  if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) SetLoggedIn(true);
  return rv;
}

CK_RV CCryptokiSession::LoginWithPin(CK_UTF8CHAR_PTR pin, CK_ULONG pinLength) {
  if (!m_open) return CKR_SESSION_CLOSED;
  const CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_Login, m_handle.load(),
                                static_cast<CK_USER_TYPE>(CKU_USER), pin, pinLength);
  if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) SetLoggedIn(true);
  return rv;
}

CK_RV CCryptokiSession::StoreCertificate(const CSecureBuffer& identifier,
                                         const CSecureBuffer& label,
                                         const CSecureBuffer& certificate) {
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_BBOOL onToken = CK_TRUE;
  // CK_ATTRIBUTE has no const pointer; a search template is only read.
  CK_VOID_PTR id = const_cast<uint8_t*>(identifier.GetData());
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &certificateClass, sizeof(certificateClass)},
      {CKA_TOKEN, &onToken, sizeof(onToken)},
      {CKA_ID, id, identifier.GetLength()},
  };
  // One copy of the handle serves all the calls, so the search ends on the session it began on.
  const CK_SESSION_HANDLE session = m_handle;
  CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_FindObjectsInit, session, search,
                          static_cast<CK_ULONG>(3));
  // No search is active after a failed start, so there is none to end.
  if (rv != CKR_OK) return rv;

  CK_OBJECT_HANDLE existing = CK_INVALID_HANDLE;
  CK_ULONG count = 0;
  // Room for one handle is enough, since only the existence of a match matters.
  rv = CallCryptoki(&CK_FUNCTION_LIST::C_FindObjects, session, &existing,
                    static_cast<CK_ULONG>(1), &count);
  // One certificate per CKA_ID: one already stored stays, even with another value.
  if (rv == CKR_OK && FoundObjects(&existing, 1, count).empty()) {
    CK_OBJECT_HANDLE created = 0;
    rv = m_profile.CreateCertificate(session, identifier, label, certificate, &created);
  }
  // Runs whether or not the steps before it succeeded, because a search left active would make the
  // session refuse the next one. Its own result is dropped, so rv still tells how the search or
  // the storing went; a certificate already there gives CKR_OK.
  CallCryptoki(&CK_FUNCTION_LIST::C_FindObjectsFinal, session);
  return rv;
}
