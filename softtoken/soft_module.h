// The module's state and its PKCS #11 functions: initialisation, slots, sessions, slot
// events, and routing of every session call to its session and token.
//
// Locks: the module mutex guards the slot list, the session table and the event queue
// and is held only for those. A session's calls run under the session's mutex and a
// token's state under the token's mutex; neither is taken while the module mutex is
// held, except the token's for short reads.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cryptoki/pkcs11_types.h"
#include "softtoken/call_hold.h"
#include "softtoken/call_log.h"
#include "softtoken/fault_plan.h"
#include "softtoken/soft_session.h"
#include "softtoken/soft_slot.h"
#include "softtoken/token_store.h"

namespace qzr::softtoken {

class CSoftModule {
 public:
  static CSoftModule& Instance();
  // True once the instance has been destroyed: at process exit a client's own teardown
  // (a provider library finishing after this module's statics) may still call in.
  static bool IsGone();
  ~CSoftModule();

  CCallLog& Log() { return log_; }
  CFaultPlan& Faults() { return faults_; }
  CCallHold& Holds() { return holds_; }

  CK_RV Initialize(CK_VOID_PTR initArgs);
  CK_RV Finalize(CK_VOID_PTR reserved);
  CK_RV GetInfo(CK_INFO_PTR info);
  CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count);
  CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info);
  CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info);
  CK_RV GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR types, CK_ULONG_PTR count);
  CK_RV GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info);
  CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE_PTR session);
  CK_RV CloseSession(CK_SESSION_HANDLE session);
  CK_RV CloseAllSessions(CK_SLOT_ID slot);
  CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info);
  CK_RV GenerateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length);
  CK_RV SeedRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR seed, CK_ULONG length);
  CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin,
              CK_ULONG pinLen);
  CK_RV Logout(CK_SESSION_HANDLE session);
  CK_RV CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR object);
  CK_RV DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
  CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_PTR attributes, CK_ULONG count);
  CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count);
  CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects,
                    CK_ULONG maxCount, CK_ULONG_PTR count);
  CK_RV FindObjectsFinal(CK_SESSION_HANDLE session);
  CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
  CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature,
             CK_ULONG_PTR signatureSize);
  CK_RV DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                    CK_OBJECT_HANDLE key);
  CK_RV Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG size,
                CK_BYTE_PTR plaintext, CK_ULONG_PTR plaintextSize);
  CK_RV DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR lastPart, CK_ULONG_PTR size);
  CK_RV GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                        CK_ATTRIBUTE_PTR publicTemplate, CK_ULONG publicCount,
                        CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                        CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey);
  CK_RV WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved);
  // The answer of the functions the token does not offer.
  CK_RV NotSupported() const { return CKR_FUNCTION_NOT_SUPPORTED; }

 private:
  friend class CModuleControl;

  CSoftModule();

  CK_RV FindSession(CK_SESSION_HANDLE handle, CSoftSession::Ptr* session);
  CSoftSlot* FindSlotLocked(CK_SLOT_ID id);
  CK_RV PresentTokenLocked(CK_SLOT_ID id, CSoftToken::Ptr* token);
  void QueueEventLocked(CK_SLOT_ID id);
  // Sessions of the slot end as a removed card ends them; the login goes with them.
  void CloseSlotSessionsLocked(CK_SLOT_ID id);
  void CloseSessionLocked(std::map<CK_SESSION_HANDLE, CSoftSession::Ptr>::iterator session);
  // Writes the slot's file in persistent mode; a failure is reported on stderr and is
  // CKR_DEVICE_ERROR: the change then lives in this process only, and a control call
  // that made it must not report it as kept.
  CK_RV PersistLocked(CK_SLOT_ID id);
  void Persist(CK_SLOT_ID id);
  void LoadStoreLocked();
  // Takes over what other processes (the set-up tool, another program) wrote to the
  // slots' files since this one last read or wrote them. Insertions and removals become
  // slot events.
  void FollowStoreLocked();
  // keepLocal: this process has a change of its own to write, which wins over theirs.
  void SyncSlotLocked(CSoftSlot* slot, bool keepLocal);
  void MergeObjectsLocked(CSoftSlot* slot, const CSoftSlot& fresh);
  void MarkSyncedLocked(CSoftSlot* slot);
  bool NeedsLogin(const AttributeMap& attributes, bool privateByDefault) const;
  // A certificate stored without a container name takes that of its private key (same
  // CKA_ID), so the key pair keeps its name once its certificate is on the token.
  static void InheritContainerName(const CSoftToken& token, AttributeMap* certificate);

  std::mutex mutex_;
  std::condition_variable eventArrived_;
  bool initialized_ = false;
  uint64_t finalizeCount_ = 0;
  std::vector<CSoftSlot> slots_;
  std::map<CK_SESSION_HANDLE, CSoftSession::Ptr> sessions_;
  CK_SESSION_HANDLE nextSession_ = 1;
  std::deque<CK_SLOT_ID> events_;
  bool eventsSupported_ = true;
  CK_RV initializeResult_ = CKR_OK;
  // A thread of the module's own, running from C_Initialize until C_Finalize has seen it
  // end (only when a test asks for one).
  bool finalizeJoinsThread_ = false;
  std::thread worker_;
  std::unique_ptr<CTokenStore> store_;
  // The slots were read from the files since the last C_Finalize.
  bool storeFresh_ = false;
  CCallLog log_;
  CFaultPlan faults_;
  CCallHold holds_;
};

}  // namespace qzr::softtoken
