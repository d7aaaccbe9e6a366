// The control interface's work on the module: slots, tokens, objects and the switches a
// test flips. Each operation takes the module mutex; changes of a persistent token are
// written to its file before the call returns.
#pragma once

#include <string>

#include "softtoken/control.h"
#include "softtoken/key_material.h"
#include "softtoken/soft_module.h"

namespace qzr::softtoken {

class CModuleControl {
 public:
  explicit CModuleControl(CSoftModule& module) : module_(module) {}

  CK_RV Reset();
  CK_RV SetStoreDirectory(const char* path);
  CK_RV AddSlot(CK_SLOT_ID id, const char* description);
  CK_RV RemoveSlot(CK_SLOT_ID id);
  CK_RV InitToken(CK_SLOT_ID id, const QZR_TOKEN_CONFIG* config);
  CK_RV RemoveToken(CK_SLOT_ID id);
  CK_RV InsertToken(CK_SLOT_ID id);
  CK_RV SetTokenLabel(CK_SLOT_ID id, const char* label);
  CK_RV SetTokenFlags(CK_SLOT_ID id, CK_FLAGS flags);
  CK_RV SetPinLengths(CK_SLOT_ID id, CK_ULONG minLen, CK_ULONG maxLen);
  CK_RV SetUserPin(CK_SLOT_ID id, const CK_UTF8CHAR* pin, CK_ULONG pinLen);
  CK_RV SetPinRetries(CK_SLOT_ID id, CK_ULONG left, CK_ULONG max);
  CK_RV GetPinRetries(CK_SLOT_ID id, CK_ULONG* left, CK_ULONG* max);
  CK_RV SetPadPin(CK_SLOT_ID id, const CK_UTF8CHAR* pin, CK_ULONG pinLen);
  CK_RV SetMechanism(CK_SLOT_ID id, CK_MECHANISM_TYPE type, const CK_MECHANISM_INFO* info);
  CK_RV ImportRsaKey(CK_SLOT_ID id, const QZR_RSA_KEY_IMPORT* import,
                     CK_OBJECT_HANDLE* privateKey, CK_OBJECT_HANDLE* publicKey);
  CK_RV ImportEcKey(CK_SLOT_ID id, const QZR_KEY_IMPORT* import, CK_OBJECT_HANDLE* privateKey,
                    CK_OBJECT_HANDLE* publicKey);
  CK_RV ImportObject(CK_SLOT_ID id, const CK_ATTRIBUTE* attributes, CK_ULONG count,
                     CK_OBJECT_HANDLE* object);
  CK_RV RemoveObject(CK_SLOT_ID id, CK_OBJECT_HANDLE object);
  CK_RV FailCall(const char* function, CK_ULONG nth, CK_RV result);
  CK_RV ClearFailures();
  CK_ULONG GetPendingFailureCount();
  CK_RV SetInitializeResult(CK_RV result);
  CK_RV SetSlotEventsSupported(CK_BBOOL supported);
  CK_ULONG GetLogCount();
  CK_RV GetLogEntry(CK_ULONG index, QZR_LOG_ENTRY* entry);
  CK_RV ClearLog();
  CK_RV SetPinLogging(CK_BBOOL on);
  CK_RV ReportFalsely(const char* function, CK_ULONG nth, CK_ATTRIBUTE_TYPE type, CK_ULONG value);
  CK_RV HoldCall(const char* function, CK_ULONG nth);
  CK_RV WaitForHeldCall(CK_ULONG timeoutMs);
  CK_RV ReleaseHeldCalls();
  CK_RV DelayCall(const char* function, CK_ULONG nth, CK_ULONG milliseconds);
  CK_RV SetFinalizeJoinsThread(CK_BBOOL on);
  CK_RV SetCallJournal(const char* path);

  // For the set-up tool: why a slot's state file is unusable, empty when it is fine or
  // the slot is unknown.
  std::string SlotDamage(CK_SLOT_ID id);
  bool HasSlot(CK_SLOT_ID id);

 private:
  // The key's two objects as an import asks for them.
  CK_RV ImportKeyPair(CK_SLOT_ID id, const QZR_KEY_IMPORT& import, const KeyMaterial& key,
                      CK_OBJECT_HANDLE* privateKey, CK_OBJECT_HANDLE* publicKey);
  // The slot's token, present or taken out.
  CK_RV TokenLocked(CK_SLOT_ID id, CSoftToken::Ptr* token);
  template <typename Change>
  CK_RV ChangeToken(CK_SLOT_ID id, Change change);

  CSoftModule& module_;
};

}  // namespace qzr::softtoken
