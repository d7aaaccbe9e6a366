// What the provider knows about the token in one slot: whether one is present, the one
// PKCS #11 session that all its keys share, the key pairs found on it, and its mechanism
// table. Brought up to date by Refresh (slot events, forced rebuilds of key lookup).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "cryptoki/cryptoki_key_pair_ref.h"
#include "cryptoki/key_pair_template.h"
#include "cryptoki/pkcs11_types.h"
#include "cryptoki/token_profile.h"
#include "cryptoki/token_result.h"
#include "encoding/secure_buffer.h"
#include "platform/win32.h"
#include "sys/mutex.h"

class CCryptokiKeyPair;
class CCryptokiSession;

// Locking: the token mutex guards every member below that changes after construction
// (slot information, session pointer, key list, position map, mechanism table, names in
// generation; each marked GUARDED_BY), and is
// held for short bookkeeping, for every object search on the session (a session runs one
// at a time), and while an absent token's session is shut down. It is taken before a
// session's mutex, never after, and once: what runs under it is a ...Locked function.
class CCryptokiToken {
 public:
  explicit CCryptokiToken(CK_SLOT_ID slotId,
                          const CTokenProfile& profile = TokenProfileFor(TokenProfileId::kMaker));
  ~CCryptokiToken();
  CCryptokiToken(const CCryptokiToken&) = delete;
  CCryptokiToken& operator=(const CCryptokiToken&) = delete;

  CK_SLOT_ID GetSlotId() const { return m_slotId; }

  CK_RV Refresh(bool force) EXCLUDES(m_mutex);
  // Present and served by the profile (the standard profile skips uninitialised tokens).
  bool IsTokenPresent() EXCLUDES(m_mutex);
  // Makes the session object when missing and opens it when it is not open.
  CK_RV EnsureSession() EXCLUDES(m_mutex);
  CK_RV CloseSession() EXCLUDES(m_mutex);
  CK_RV LoadMechanisms() EXCLUDES(m_mutex);

  // Records the position of the first key pair of that name.
  bool HasKey(const WString& name) EXCLUDES(m_mutex);
  // The key pair recorded for the name, or the first of that name in the list; empty
  // when the token has none (list rebuilt, token gone).
  CCryptokiKeyPairRef GetKeyPair(const WString& name) EXCLUDES(m_mutex);
  // The current session, shared; null while the token has none.
  std::shared_ptr<CCryptokiSession> GetSession() EXCLUDES(m_mutex);

  // What a listing of the token's keys shows of one key pair.
  struct KeyListing {
    WString name;
    bool canDecrypt;
    WString algorithm;  // the pair's CNG algorithm name
  };
  // The named key pairs in list order; a pair without a name is left out, since no
  // client could open it by what the listing shows.
  void ListKeys(std::vector<KeyListing>& listing) EXCLUDES(m_mutex);
  // The texts that name the token to a user, without the blanks the module pads them
  // with: the slot description as last read, and the token label, read from the module
  // at each call (empty when it cannot be read).
  WString GetSlotDescription() EXCLUDES(m_mutex);
  WString ReadTokenLabel();
  // The value of the certificate the token holds for the key pair (same CKA_ID), read
  // afresh; kNoCertificate when it holds none.
  CTokenResult ReadCertificate(const WString& name, CSecureBuffer& certificate)
      EXCLUDES(m_mutex);

  CK_RV StoreCertificate(const CSecureBuffer& identifier, const CSecureBuffer& certificate,
                         const CSecureBuffer& label = CSecureBuffer()) EXCLUDES(m_mutex);
  // The CKM_RSA_PKCS entry of the mechanism table; zeros when the token did not list it.
  CK_RV GetRSAMechanismInfo(CK_ULONG* minKeySize, CK_ULONG* maxKeySize, CK_FLAGS* flags)
      EXCLUDES(m_mutex);
  // Whether the token listed the mechanism with CKF_SIGN at the last refresh.
  bool CanSignWith(CK_MECHANISM_TYPE type) EXCLUDES(m_mutex);

  // Key operations on the key pair of a name; a name without a key pair on the token
  // gives kNoKeyPair (0 for the length query), a pair that may not do it kNotPermitted.
  CTokenResult SignHash(const WString& name, const void* paddingInfo, const CSecureBuffer& data,
                        CSecureBuffer& signature, DWORD flags) EXCLUDES(m_mutex);
  CTokenResult Decrypt(const WString& name, const void* paddingInfo, const CSecureBuffer& input,
                       CSecureBuffer& output, DWORD flags) EXCLUDES(m_mutex);
  CK_ULONG GetDecryptLength(const WString& name, const void* paddingInfo,
                            const CSecureBuffer& input, DWORD flags) EXCLUDES(m_mutex);
  // Makes sure the key pair has a public key: its own, or one from its certificate,
  // which is read from the token once and then kept.
  CTokenResult LoadPublicKey(const WString& name) EXCLUDES(m_mutex);
  // Destroys the pair's private key, then its public keys and certificates (same CKA_ID),
  // and drops the pair from the list. When the private key stays, nothing else is
  // touched; objects whose CKA_ID another listed pair shares are left to that pair.
  CTokenResult DeleteKeyPair(const WString& name) EXCLUDES(m_mutex);
  // The new pair joins the list under the name asked for. A name that a key pair of the
  // token holds, or whose pair another thread is generating, gives kNameTaken and no
  // generation.
  CTokenResult GenerateKeyPair(const WString& name, const CKeyGenerationRequest& request)
      EXCLUDES(m_mutex);
  // An RSA pair of that modulus length.
  CTokenResult GenerateKeyPair(const WString& name, CK_ULONG keyLengthBits, bool allowSigning,
                               bool allowDecryption) EXCLUDES(m_mutex) {
    CKeyGenerationRequest request;
    request.modulusBits = keyLengthBits;
    request.allowSigning = allowSigning;
    request.allowDecryption = allowDecryption;
    return GenerateKeyPair(name, request);
  }

 private:
  struct SlotInfoDeleter {
    void operator()(CK_SLOT_INFO* info) const;
  };
  typedef std::unique_ptr<CK_SLOT_INFO, SlotInfoDeleter> SlotInfoPtr;
  typedef std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> MechanismTable;
  class CNameReservation;

  bool IsPresentLocked() const REQUIRES(m_mutex);
  void ClearKeysLocked() REQUIRES(m_mutex);
  void CloseSessionLocked() REQUIRES(m_mutex);
  CCryptokiKeyPairRef FindKeyPairLocked(const WString& name) REQUIRES(m_mutex);
  CCryptokiKeyPairRef GetKeyPairLocked(const WString& name) REQUIRES(m_mutex);

  // The key pair of the name with its private key's handle known to its session: a pair
  // listed before login has its private key looked for now, after the login on demand.
  CCryptokiKeyPairRef GetUsableKeyPair(const WString& name) EXCLUDES(m_mutex);
  CCryptokiKeyPairRef GetUsableKeyPairLocked(const WString& name) REQUIRES(m_mutex);
  bool IsIdSharedLocked(const CCryptokiKeyPair& keyPair) const REQUIRES(m_mutex);
  void DropKeyPairLocked(const CCryptokiKeyPair& keyPair) REQUIRES(m_mutex);
  // False when the name is taken or reserved already; a reservation is let go by
  // CNameReservation.
  bool ReserveNameLocked(const WString& name) REQUIRES(m_mutex);

  CK_RV ReadMechanisms(MechanismTable& table);

  const CK_SLOT_ID m_slotId;
  const CTokenProfile& m_profile;
  SlotInfoPtr m_slotInfo GUARDED_BY(m_mutex);
  bool m_served GUARDED_BY(m_mutex) = true;
  std::shared_ptr<CCryptokiSession> m_session GUARDED_BY(m_mutex);
  std::vector<std::shared_ptr<CCryptokiKeyPair>> m_keyPairs GUARDED_BY(m_mutex);
  CMutex m_mutex;
  std::map<WString, uint32_t> m_positions GUARDED_BY(m_mutex);
  MechanismTable m_mechanisms GUARDED_BY(m_mutex);
  // Names whose key pairs are being generated right now.
  std::set<WString> m_namesInGeneration GUARDED_BY(m_mutex);
};
