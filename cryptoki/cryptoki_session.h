// The one PKCS #11 session of a token, shared by all its keys.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "cryptoki/key_pair_template.h"
#include "cryptoki/pkcs11_types.h"
#include "cryptoki/token_result.h"
#include "encoding/secure_buffer.h"
#include "platform/win32.h"
#include "sys/mutex.h"
#include "sys/std_mutex.h"

class CCryptokiKeyPair;
class CTokenProfile;

// Shared by the token and by every key pair reference handed out, so it may outlive the
// token's interest in it: Shutdown logs out and closes it for good when the token drops
// it, and later callers then find it closed instead of freed.
//
// Threads: the flags are atomic. The open and logged-in flags change under a lock of
// their own that is held for nothing else, and every change but UpdateState's is counted
// there (see UpdateState). The session mutex serialises operations that run several
// calls on the session (signing, decryption) and Shutdown.
class CCryptokiSession {
 public:
  enum State { kNotOpen = 0, kOpen = 1, kLoggedIn = 2 };
  // C_SignInit and C_DecryptInit; C_Sign and C_Decrypt (input and room in, output and
  // its length out). Each pair has one signature, so one routine serves both.
  typedef CK_C_SignInit SingleStepInit;
  typedef CK_C_Sign SingleStepFunction;

  // The profile says how keys are searched, named, generated and given certificates.
  CCryptokiSession(CK_SLOT_ID slotId, const CTokenProfile& profile);
  ~CCryptokiSession();
  CCryptokiSession(const CCryptokiSession&) = delete;
  CCryptokiSession& operator=(const CCryptokiSession&) = delete;

  CK_RV Open();
  CK_RV Close();
  CK_RV Logout();
  // The open and logged-in flags as the module reports them, unless a login, logout,
  // open or close on another thread changed them while the module was asked.
  CK_RV UpdateState();
  // Asks the module first (UpdateState).
  int GetState();
  // Waits for the operation in progress, then logs out and closes; the session stays
  // closed whatever the module answered.
  void Shutdown() EXCLUDES(m_mutex);

  // Fills the token's key list unless this session did so already; the caller holds the
  // token mutex.
  CK_RV FindKeys(std::vector<std::shared_ptr<CCryptokiKeyPair>>& keyList, bool force);
  // The key pair of a pair just generated under that name.
  std::shared_ptr<CCryptokiKeyPair> AddGeneratedKeyPair(const WString& name,
                                                        CK_OBJECT_HANDLE publicKey,
                                                        CK_OBJECT_HANDLE privateKey);
  // A pair listed before its private key could be seen, made again with it once it can;
  // empty when the token has none. The caller holds the token mutex.
  std::shared_ptr<CCryptokiKeyPair> CompleteKeyPair(const CCryptokiKeyPair& keyPair);

  // Stores the certificate unless one with that CKA_ID is there already; the label
  // (empty: none) goes with it where the profile names objects by label.
  CK_RV StoreCertificate(const CSecureBuffer& identifier, const CSecureBuffer& label,
                         const CSecureBuffer& certificate);

  // Signing and decryption with a private key object of the token. Each holds the
  // session mutex from its Init call to the end of the operation; after
  // CKR_BUFFER_TOO_SMALL the operation is still ended, so the next one can start.
  // keyBytes is the key's size.
  // A success whose length cannot be right gives kFaultyAnswer and no output.
  CTokenResult Sign(CK_OBJECT_HANDLE privateKey, CK_MECHANISM* mechanism,
                    const CSecureBuffer& data, CSecureBuffer& signature, uint32_t keyBytes)
      EXCLUDES(m_mutex);
  CTokenResult DecryptData(CK_OBJECT_HANDLE privateKey, CK_MECHANISM* mechanism,
                           const CSecureBuffer& input, CSecureBuffer& output,
                           uint32_t keyBytes) EXCLUDES(m_mutex);
  // The plaintext length the token announces; 0 on any failure.
  CK_ULONG GetDecryptLength(CK_OBJECT_HANDLE privateKey, CK_MECHANISM* mechanism,
                            const CSecureBuffer& input) EXCLUDES(m_mutex);
  // The value of the token's certificate with this CKA_ID; CKR_FUNCTION_FAILED for none.
  CK_RV FindCertificateValue(const CSecureBuffer& identifier, CSecureBuffer& certificate);
  // A new key pair on the token, made with the profile's templates; on success both
  // handles are set, for AddGeneratedKeyPair (whose searches the caller makes under the
  // token mutex, as every search of the session).
  CK_RV GenerateKeyPair(const WString& name, const CKeyGenerationRequest& request,
                        CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey);

  // Destroys the key pair's private key; once it is gone, also every public key and
  // certificate with its CKA_ID unless withRelatedObjects is false. The caller holds the
  // token mutex, as for every search of the session.
  CK_RV DestroyKeyPair(const CCryptokiKeyPair& keyPair, bool withRelatedObjects);

  // C_Login as the user, without a PIN (the token's PIN pad takes it) or with the PIN in
  // clear, which the caller wipes right after.
  CK_RV LoginWithoutPin();
  CK_RV LoginWithPin(CK_UTF8CHAR_PTR pin, CK_ULONG pinLength);

  CK_SESSION_HANDLE GetHandle() const { return m_handle; }
  CK_SLOT_ID GetSlotId() const { return m_slotId; }
  bool IsOpen() const { return m_open; }
  bool IsLoggedIn() const { return m_loggedIn; }
  // Held for the whole of an operation on the session.
  CMutex& GetMutex() RETURN_CAPABILITY(m_mutex) { return m_mutex; }

 private:
  uint64_t GetStateChanges() EXCLUDES(m_stateLock);
  void SetOpen(bool open) EXCLUDES(m_stateLock);
  void SetLoggedIn(bool loggedIn) EXCLUDES(m_stateLock);
  void SetStateUnlessChanged(uint64_t asked, bool open, bool loggedIn) EXCLUDES(m_stateLock);
  // What Sign and DecryptData share: the Init call and the single-part call.
  CTokenResult RunSingleStep(SingleStepInit CK_FUNCTION_LIST::*init,
                             SingleStepFunction CK_FUNCTION_LIST::*step,
                             CK_OBJECT_HANDLE privateKey, CK_MECHANISM* mechanism,
                             const CSecureBuffer& input, CSecureBuffer& output,
                             uint32_t keyBytes) EXCLUDES(m_mutex);
  // Every object of the class with that CKA_ID, destroyed after the search has ended.
  void DestroyObjectsWithId(CK_OBJECT_CLASS objectClass, const CSecureBuffer& identifier);
  // The search of FindKeys.
  CK_RV SearchKeys(std::vector<std::shared_ptr<CCryptokiKeyPair>>& keyList);

  std::atomic<CK_SESSION_HANDLE> m_handle{0};
  const CK_SLOT_ID m_slotId;
  const CTokenProfile& m_profile;
  std::atomic<bool> m_open{false};
  std::atomic<bool> m_loggedIn{false};
  std::atomic<bool> m_keysFound{false};
  std::atomic<bool> m_shutDown{false};
  CStdMutex m_stateLock;
  uint64_t m_stateChanges GUARDED_BY(m_stateLock) = 0;
  CMutex m_mutex;
};
