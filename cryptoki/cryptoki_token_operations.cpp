// The key operations of a token: they find the key pair by name and run on the session
// that made it, holding both for the whole operation so that a refresh on another
// thread cannot free them.
#include "cryptoki/check_ck_rv.h"
#include "cryptoki/cryptoki_key_pair.h"
#include "cryptoki/cryptoki_session.h"
#include "cryptoki/cryptoki_token.h"
#include "cryptoki/mechanism.h"
#include "platform/cng.h"
#include "sys/mutex_lock.h"

CTokenResult CCryptokiToken::SignHash(const WString& name, const void* paddingInfo,
                                      const CSecureBuffer& data, CSecureBuffer& signature,
                                      DWORD flags) {
  const CCryptokiKeyPairRef keyPair = GetUsableKeyPair(name);
  if (!keyPair || !keyPair.session) return CTokenResult::Found(CTokenResult::Finding::kNoKeyPair);
  // A pair listed before login allowed what its public objects allow; its private key,
  // found since, has the last word.
  if (!keyPair->CanSign()) return CTokenResult::Found(CTokenResult::Finding::kNotPermitted);
  CMechanism mechanism;
  CTokenResult built = keyPair->BuildMechanism(paddingInfo, flags, mechanism);
  // A PSS signature names its hash, mask and salt to the token (signing only: decryption
  // sends the PSS mechanism bare, as it always has).
  if (built.IsOk() && paddingInfo != nullptr) {
    built = mechanism.AttachPssParameters(*static_cast<const BCRYPT_PSS_PADDING_INFO*>(paddingInfo));
  }
  if (!built.IsOk()) return built;
  return keyPair.session->Sign(keyPair->GetPrivateKeyHandle(), mechanism.Get(), data, signature,
                               keyPair->GetSignatureLength() / 8);
}

CTokenResult CCryptokiToken::Decrypt(const WString& name, const void* paddingInfo,
                                     const CSecureBuffer& input, CSecureBuffer& output,
                                     DWORD flags) {
  const CCryptokiKeyPairRef keyPair = GetUsableKeyPair(name);
  if (!keyPair || !keyPair.session) return CTokenResult::Found(CTokenResult::Finding::kNoKeyPair);
  if (!keyPair->CanDecrypt()) return CTokenResult::Found(CTokenResult::Finding::kNotPermitted);
  CMechanism mechanism;
  const CTokenResult built = keyPair->BuildMechanism(paddingInfo, flags, mechanism);
  if (!built.IsOk()) return built;
  return keyPair.session->DecryptData(keyPair->GetPrivateKeyHandle(), mechanism.Get(), input,
                                      output, keyPair->GetBlockLength() / 8);
}

CK_ULONG CCryptokiToken::GetDecryptLength(const WString& name, const void* paddingInfo,
                                          const CSecureBuffer& input, DWORD flags) {
  const CCryptokiKeyPairRef keyPair = GetUsableKeyPair(name);
  if (!keyPair || !keyPair.session || !keyPair->CanDecrypt()) return 0;
  CMechanism mechanism;
  if (!keyPair->BuildMechanism(paddingInfo, flags, mechanism).IsOk()) return 0;
  return keyPair.session->GetDecryptLength(keyPair->GetPrivateKeyHandle(), mechanism.Get(),
                                           input);
}

CTokenResult CCryptokiToken::LoadPublicKey(const WString& name) {
  const CCryptokiKeyPairRef keyPair = GetKeyPair(name);
  if (!keyPair) return CTokenResult::Found(CTokenResult::Finding::kNoKeyPair);
  // Two exports of one key must not both build its public key, nor one read it while
  // the other puts it in place.
  CMutexLock lock(m_mutex);
  if (keyPair->HasPublicKey()) return CKR_OK;
  if (keyPair->HasCertificate()) {
    keyPair->CreatePublicKeyFromCertificate();
  } else {
    if (!keyPair.session) return CKR_TOKEN_NOT_PRESENT;
    CSecureBuffer certificate;
    const CK_RV rv = keyPair.session->FindCertificateValue(keyPair->GetId(), certificate);
    if (rv != CKR_OK) return rv;
    keyPair->SetCertificate(certificate);
  }
  // A certificate that holds no readable RSA key gives no public key.
  return keyPair->HasPublicKey() ? CKR_OK : CKR_FUNCTION_FAILED;
}

bool CCryptokiToken::ReserveNameLocked(const WString& name) {
  if (GetKeyPairLocked(name) || m_namesInGeneration.count(name) != 0) return false;
  m_namesInGeneration.insert(name);
  return true;
}

// Lets a name reserved for the generation of its key pair go when that is over,
// whichever way it ends.
class CCryptokiToken::CNameReservation {
 public:
  explicit CNameReservation(CCryptokiToken& token) : m_token(token) {}
  ~CNameReservation() {
    if (!m_held) return;
    CMutexLock lock(m_token.m_mutex);
    m_token.m_namesInGeneration.erase(m_name);
  }
  CNameReservation(const CNameReservation&) = delete;
  CNameReservation& operator=(const CNameReservation&) = delete;

  // The name was reserved (ReserveNameLocked).
  void Keep(const WString& name) {
    m_name = name;
    m_held = true;
  }

 private:
  CCryptokiToken& m_token;
  WString m_name;
  bool m_held = false;
};

CTokenResult CCryptokiToken::GenerateKeyPair(const WString& name,
                                             const CKeyGenerationRequest& request) {
  // Two handles of one name can both have passed CreatePersistedKey's search: the name
  // is looked at again here and held while its pair is generated, so that only the
  // first of them generates and no key pair is left on the token that no handle reaches.
  CNameReservation reservation(*this);
  std::shared_ptr<CCryptokiSession> session;
  {
    CMutexLock lock(m_mutex);
    if (!ReserveNameLocked(name)) return CTokenResult::Found(CTokenResult::Finding::kNameTaken);
    reservation.Keep(name);
    session = m_session;
  }
  if (!session) return CKR_TOKEN_NOT_PRESENT;
  CK_OBJECT_HANDLE publicKey = 0;
  CK_OBJECT_HANDLE privateKey = 0;
  const CK_RV rv = session->GenerateKeyPair(name, request, &publicKey, &privateKey);
  if (rv != CKR_OK) return rv;
  CMutexLock lock(m_mutex);
  // A token taken out and put back meanwhile has a new session whose own search lists
  // the new key; only the session that made the pair may add it to the list. The key
  // pair reads its objects with searches of its own, so it is made under the token mutex:
  // beside a refresh's search, the session's second search would be refused.
  if (m_session == session) {
    std::shared_ptr<CCryptokiKeyPair> keyPair =
        session->AddGeneratedKeyPair(name, publicKey, privateKey);
    // A pair of a type the provider has no use for is left out, as a search leaves it.
    if (!keyPair) return rv;
    m_keyPairs.push_back(std::move(keyPair));
    m_positions[name] = static_cast<uint32_t>(m_keyPairs.size() - 1);
  }
  return rv;
}
