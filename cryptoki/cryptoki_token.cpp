#include "cryptoki/cryptoki_token.h"

#include <cstring>
#include <new>

#include "cryptoki/cryptoki_call.h"
#include "cryptoki/cryptoki_key_pair.h"
#include "cryptoki/cryptoki_session.h"
#include "cryptoki/module_answers.h"
#include "sys/mutex_lock.h"

static_assert(sizeof(CK_ULONG) != 4 || sizeof(CK_SLOT_INFO) == 104,
              "the slot information record is 104 bytes with 32-bit CK_ULONG");

void CCryptokiToken::SlotInfoDeleter::operator()(CK_SLOT_INFO* info) const {
  HeapFree(GetProcessHeap(), 0, info);
}

CCryptokiToken::CCryptokiToken(CK_SLOT_ID slotId, const CTokenProfile& profile)
    : m_slotId(slotId), m_profile(profile) {}

CCryptokiToken::~CCryptokiToken() {
  CMutexLock lock(m_mutex);
  ClearKeysLocked();
  CloseSessionLocked();
}

bool CCryptokiToken::IsPresentLocked() const {
  return m_slotInfo && (m_slotInfo->flags & CKF_TOKEN_PRESENT) != 0 && m_served;
}

bool CCryptokiToken::IsTokenPresent() {
  CMutexLock lock(m_mutex);
  return IsPresentLocked();
}

CK_RV CCryptokiToken::Refresh(bool force) {
  SlotInfoPtr info(static_cast<CK_SLOT_INFO*>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CK_SLOT_INFO))));
  if (!info) return CKR_HOST_MEMORY;
  CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetSlotInfo, m_slotId, info.get());
  // A failed read keeps what the token had: its old slot information, keys and session.
  if (rv != CKR_OK) return rv;
  bool served = true;
  if (info->flags & CKF_TOKEN_PRESENT) {
    rv = m_profile.IsTokenServed(m_slotId, &served);
    if (rv != CKR_OK) return rv;
  }
  {
    CMutexLock lock(m_mutex);
    m_slotInfo = std::move(info);
    m_served = served;
    if (!IsPresentLocked()) {
      ClearKeysLocked();
      CloseSessionLocked();
      return CKR_OK;
    }
  }

  rv = EnsureSession();
  if (rv != CKR_OK) {
    if (force) {
      CMutexLock lock(m_mutex);
      ClearKeysLocked();
    }
    return rv;
  }
  {
    CMutexLock lock(m_mutex);
    // Found absent on another thread since the session was made sure of.
    if (!m_session) return CKR_TOKEN_NOT_PRESENT;
    // A forced rebuild drops the old list in the same hold of the mutex that fills the
    // new one, so that no other thread finds a present token without its keys; the
    // mechanism table stays until the new one replaces it whole.
    if (force) {
      m_keyPairs.clear();
      m_positions.clear();
    }
    rv = m_session->FindKeys(m_keyPairs, force);
    if (rv != CKR_OK) return rv;
  }
  return LoadMechanisms();
}

CK_RV CCryptokiToken::EnsureSession() {
  // Under the token mutex, so that a login and a refresh never make or open two
  // sessions for one token.
  CMutexLock lock(m_mutex);
  if (!m_session) {
    try {
      m_session = std::make_shared<CCryptokiSession>(m_slotId, m_profile);
    } catch (const std::bad_alloc&) {
      return CKR_HOST_MEMORY;
    }
  }
  if (m_session->GetState() != CCryptokiSession::kNotOpen) return CKR_OK;
  return m_session->Open();
}

CK_RV CCryptokiToken::CloseSession() {
  CMutexLock lock(m_mutex);
  CloseSessionLocked();
  return CKR_OK;
}

void CCryptokiToken::CloseSessionLocked() {
  if (!m_session) return;
  // Waits for an operation in progress on the session (token mutex, then session mutex).
  m_session->Shutdown();
  m_session.reset();
}

void CCryptokiToken::ClearKeysLocked() {
  m_keyPairs.clear();
  m_positions.clear();
  m_mechanisms.clear();
}

CK_RV CCryptokiToken::LoadMechanisms() {
  // The module is asked without the lock; the table is swapped in whole, with what was
  // read before a failure.
  MechanismTable table;
  const CK_RV rv = ReadMechanisms(table);
  CMutexLock lock(m_mutex);
  m_mechanisms.swap(table);
  return rv;
}

CK_RV CCryptokiToken::ReadMechanisms(MechanismTable& table) {
  CK_ULONG count = 0;
  CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetMechanismList, m_slotId,
                          static_cast<CK_MECHANISM_TYPE_PTR>(nullptr), &count);
  if (rv != CKR_OK) return rv;
  std::vector<CK_MECHANISM_TYPE> types;
  try {
    types.resize(BoundedCount(count, kMostMechanisms));
  } catch (const std::exception&) {
    return CKR_OK;
  }
  count = types.size();
  rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetMechanismList, m_slotId, types.data(), &count);
  if (rv != CKR_OK) return rv;
  types.resize(BoundedCount(count, types.size()));
  for (CK_MECHANISM_TYPE type : types) {
    CK_MECHANISM_INFO info = {};
    rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetMechanismInfo, m_slotId, type, &info);
    if (rv != CKR_OK) return rv;
    table[type] = info;
  }
  return CKR_OK;
}

bool CCryptokiToken::HasKey(const WString& name) {
  CMutexLock lock(m_mutex);
  return static_cast<bool>(FindKeyPairLocked(name));
}

namespace {

// Names are compared as 16-bit units, exactly. The lengths first and then the bytes at
// once: a lookup walks up to 128 names per token, often sharing a long prefix.
bool IsSameName(const WString& first, const WString& second) {
  return first.size() == second.size() &&
         std::memcmp(first.data(), second.data(), first.size() * sizeof(WCHAR)) == 0;
}

}  // namespace

CCryptokiKeyPairRef CCryptokiToken::FindKeyPairLocked(const WString& name) {
  for (size_t i = 0; i < m_keyPairs.size(); ++i) {
    if (IsSameName(m_keyPairs[i]->GetName(), name)) {
      m_positions[name] = static_cast<uint32_t>(i);
      return CCryptokiKeyPairRef{m_keyPairs[i], m_session};
    }
  }
  return CCryptokiKeyPairRef{};
}

CCryptokiKeyPairRef CCryptokiToken::GetKeyPair(const WString& name) {
  CMutexLock lock(m_mutex);
  return GetKeyPairLocked(name);
}

CCryptokiKeyPairRef CCryptokiToken::GetKeyPairLocked(const WString& name) {
  // A generated key pair is recorded under the name it was asked for, which need not
  // be the name the token gives it; the position is taken as recorded.
  const auto it = m_positions.find(name);
  if (it != m_positions.end() && it->second < m_keyPairs.size()) {
    return CCryptokiKeyPairRef{m_keyPairs[it->second], m_session};
  }
  return FindKeyPairLocked(name);
}

CCryptokiKeyPairRef CCryptokiToken::GetUsableKeyPair(const WString& name) {
  CMutexLock lock(m_mutex);
  return GetUsableKeyPairLocked(name);
}

CCryptokiKeyPairRef CCryptokiToken::GetUsableKeyPairLocked(const WString& name) {
  const CCryptokiKeyPairRef keyPair = GetKeyPairLocked(name);
  if (!keyPair || !keyPair.session || keyPair->GetPrivateKeyHandle() != 0) return keyPair;
  // The search runs under the token mutex like every search of the session, and the
  // completed pair takes the listed one's place for every later lookup.
  const std::shared_ptr<CCryptokiKeyPair> completed = m_session->CompleteKeyPair(*keyPair.keyPair);
  if (!completed) return keyPair;
  for (std::shared_ptr<CCryptokiKeyPair>& listed : m_keyPairs) {
    if (listed == keyPair.keyPair) listed = completed;
  }
  return CCryptokiKeyPairRef{completed, keyPair.session};
}

std::shared_ptr<CCryptokiSession> CCryptokiToken::GetSession() {
  CMutexLock lock(m_mutex);
  return m_session;
}

CK_RV CCryptokiToken::StoreCertificate(const CSecureBuffer& identifier,
                                       const CSecureBuffer& certificate,
                                       const CSecureBuffer& label) {
  // A session runs one object search at a time: under the token mutex, like the key
  // search of a refresh, or one of the two would find the other's search active.
  CMutexLock lock(m_mutex);
  if (!m_session) return CKR_TOKEN_NOT_PRESENT;
  return m_session->StoreCertificate(identifier, label, certificate);
}

CK_RV CCryptokiToken::GetRSAMechanismInfo(CK_ULONG* minKeySize, CK_ULONG* maxKeySize,
                                          CK_FLAGS* flags) {
  CMutexLock lock(m_mutex);
  const auto it = m_mechanisms.find(CKM_RSA_PKCS);
  const CK_MECHANISM_INFO info = it != m_mechanisms.end() ? it->second : CK_MECHANISM_INFO{};
  *minKeySize = info.ulMinKeySize;
  *maxKeySize = info.ulMaxKeySize;
  *flags = info.flags;
  return CKR_OK;
}

bool CCryptokiToken::CanSignWith(CK_MECHANISM_TYPE type) {
  CMutexLock lock(m_mutex);
  const auto it = m_mechanisms.find(type);
  return it != m_mechanisms.end() && (it->second.flags & CKF_SIGN) != 0;
}

