/*
 * Sets up and steers the software token from outside its PKCS #11 calls: slots, tokens, keys,
 * planned faults, held calls and the log. The methods work directly on the state of module_. Those
 * that touch slots, tokens or sessions take module_.mutex_ and use the Locked helpers, while the
 * fault, hold and log methods go straight to the member concerned. Where a method ends in
 * PersistLocked, the change is already made in memory, so an error from it does not mean that
 * nothing changed.
 */
#include "softtoken/module_control.h"

#include <cstdio>
#include <utility>

#include "softtoken/call_journal.h"
#include "softtoken/key_import.h"
#include "softtoken/object_factory.h"

namespace qzr::softtoken {

namespace {

// An import's attributes over the defaults: replaced, added, or removed.
void ApplyOverrides(const CK_ATTRIBUTE* attributes, CK_ULONG count, AttributeMap* map) {
  // Entries are applied in order, so the last one of a type wins. A null value with length
  // CK_UNAVAILABLE_INFORMATION removes the attribute, and a null value with another length stores
  // an empty one.
  for (CK_ULONG i = 0; attributes && i < count; ++i) {
    const CK_ATTRIBUTE& a = attributes[i];
    if (!a.pValue && a.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
      map->erase(a.type);
    } else {
      (*map)[a.type] = MakeBytes(a.pValue, a.pValue ? a.ulValueLen : 0);
    }
  }
}

std::string DefaultSerial(CK_SLOT_ID id) {
  // Room for sixteen characters and the terminator: id 5 gives QZR0000000000005. A longer result
  // is cut to fit.
  char text[17];
  std::snprintf(text, sizeof(text), "QZR%013lu", static_cast<unsigned long>(id));
  return text;
}

}  // namespace

// Empties the module without persisting the emptied slot list. Sessions are closed while their
// slots still exist, and it all happens in one hold of the lock, so no other locked method sees a
// half-cleared module.
CK_RV CModuleControl::Reset() {
  std::lock_guard<std::mutex> lock(module_.mutex_);
  while (!module_.sessions_.empty()) module_.CloseSessionLocked(module_.sessions_.begin());
  module_.storeFresh_ = false;
  if (module_.initialized_) {
    // Cleared before the waiters are notified, so that a woken thread finds the module finalized.
    // Resetting a module that was not initialized does not count as a finalize.
    module_.initialized_ = false;
    ++module_.finalizeCount_;
    module_.eventArrived_.notify_all();
  }
  // Told to end above; it needs the lock held here to do so, so it is not waited for.
  if (module_.worker_.joinable()) module_.worker_.detach();
  module_.slots_.clear();
  module_.events_.clear();
  module_.eventsSupported_ = true;
  module_.initializeResult_ = CKR_OK;
  module_.store_.reset();
  module_.faults_.Clear();
  module_.log_.Clear();
  module_.log_.SetPinLogging(false);
  module_.holds_.Release();
  module_.finalizeJoinsThread_ = false;
  return CKR_OK;
}

// The store cannot be changed under an initialized module. A null or empty path drops the store,
// and LoadStoreLocked runs in either case.
CK_RV CModuleControl::SetStoreDirectory(const char* path) {
  std::lock_guard<std::mutex> lock(module_.mutex_);
  if (module_.initialized_) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  if (path && *path) {
    module_.store_ = std::make_unique<CTokenStore>(path);
  } else {
    module_.store_.reset();
  }
  module_.LoadStoreLocked();
  return CKR_OK;
}

CK_RV CModuleControl::AddSlot(CK_SLOT_ID id, const char* description) {
  std::lock_guard<std::mutex> lock(module_.mutex_);
  if (module_.FindSlotLocked(id)) return CKR_ARGUMENTS_BAD;
  CSoftSlot slot;
  slot.id = id;
  slot.description = description ? description : "Korvane virtual reader";
  module_.slots_.push_back(std::move(slot));
  return module_.PersistLocked(id);
}

// Sessions are closed before their slot is erased. A store that cannot remove its record is
// reported on stderr only: the slot is gone from memory by then, so the answer stays CKR_OK.
CK_RV CModuleControl::RemoveSlot(CK_SLOT_ID id) {
  std::lock_guard<std::mutex> lock(module_.mutex_);
  for (auto it = module_.slots_.begin(); it != module_.slots_.end(); ++it) {
    if (it->id != id) continue;
    module_.CloseSlotSessionsLocked(id);
    module_.slots_.erase(it);
    if (module_.store_) {
      std::string problem = module_.store_->Remove(id);
      if (!problem.empty()) std::fprintf(stderr, "qzrpkcs1: %s\n", problem.c_str());
    }
    return CKR_OK;
  }
  return CKR_SLOT_ID_INVALID;
}

CK_RV CModuleControl::InitToken(CK_SLOT_ID id, const QZR_TOKEN_CONFIG* config) {
  if (!config) return CKR_ARGUMENTS_BAD;
  TokenSettings settings;
  // Label and serial number are cut to the 32 and 16 bytes that CK_TOKEN_INFO has for them.
  settings.label = config->label ? std::string(config->label).substr(0, 32) : "qzr token";
  settings.serialNumber =
      config->serialNumber ? std::string(config->serialNumber).substr(0, 16) : DefaultSerial(id);
  settings.flags |= config->flags;
  // With a protected authentication path the PIN is entered outside the application, so the user
  // PIN counts as set even when the config gives none.
  if (config->userPin || (config->flags & CKF_PROTECTED_AUTHENTICATION_PATH)) {
    settings.flags |= CKF_USER_PIN_INITIALIZED;
  }
  if (config->minPinLen) settings.minPinLen = config->minPinLen;
  if (config->maxPinLen) settings.maxPinLen = config->maxPinLen;
  if (config->maxPinRetries) settings.maxRetries = config->maxPinRetries;
  // Must follow the override above, so that a limit of 5 from the config starts with 5 tries left.
  settings.retriesLeft = settings.maxRetries;
  settings.mechanisms = DefaultMechanisms();

  std::lock_guard<std::mutex> lock(module_.mutex_);
  CSoftSlot* slot = module_.FindSlotLocked(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  unsigned iterations =
      module_.store_ ? CPinVerifier::kStoredIterations : CPinVerifier::kMemoryIterations;
  CPinVerifier pin;
  if (config->userPin) pin = CPinVerifier::Make(config->userPin, config->userPinLen, iterations);
  // Replacing a present token queues two events, one for the old token leaving and one below for
  // the new one arriving; an empty slot gets only the second.
  if (slot->HasToken()) {
    module_.CloseSlotSessionsLocked(id);
    module_.QueueEventLocked(id);
  }
  slot->token = std::make_shared<CSoftToken>(std::move(settings), std::move(pin), iterations);
  slot->present = true;
  slot->damage.clear();
  module_.QueueEventLocked(id);
  return module_.PersistLocked(id);
}

// Only marks the token as absent. The token object stays in the slot, so InsertToken can bring the
// same one back.
CK_RV CModuleControl::RemoveToken(CK_SLOT_ID id) {
  std::lock_guard<std::mutex> lock(module_.mutex_);
  CSoftSlot* slot = module_.FindSlotLocked(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  if (!slot->HasToken()) return CKR_TOKEN_NOT_PRESENT;
  module_.CloseSlotSessionsLocked(id);
  slot->present = false;
  module_.QueueEventLocked(id);
  return module_.PersistLocked(id);
}

CK_RV CModuleControl::InsertToken(CK_SLOT_ID id) {
  std::lock_guard<std::mutex> lock(module_.mutex_);
  CSoftSlot* slot = module_.FindSlotLocked(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  if (!slot->token || slot->present) return CKR_ARGUMENTS_BAD;
  slot->present = true;
  module_.QueueEventLocked(id);
  return module_.PersistLocked(id);
}

// The caller must hold mutex_. A token taken out with RemoveToken is still found, since present is
// not looked at, so it can be configured while out of its slot.
CK_RV CModuleControl::TokenLocked(CK_SLOT_ID id, CSoftToken::Ptr* token) {
  CSoftSlot* slot = module_.FindSlotLocked(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  if (!slot->token) return CKR_TOKEN_NOT_PRESENT;
  *token = slot->token;
  return CKR_OK;
}

// Runs change on the token and persists the slot in one hold of the lock, but persists only when
// change answers CKR_OK. Change must not lock mutex_ or call a method that does: std::mutex is not
// recursive.
template <typename Change>
CK_RV CModuleControl::ChangeToken(CK_SLOT_ID id, Change change) {
  std::lock_guard<std::mutex> lock(module_.mutex_);
  CSoftToken::Ptr token;
  CK_RV rv = TokenLocked(id, &token);
  if (rv != CKR_OK) return rv;
  rv = change(*token);
  if (rv == CKR_OK) rv = module_.PersistLocked(id);
  return rv;
}

CK_RV CModuleControl::SetTokenLabel(CK_SLOT_ID id, const char* label) {
  if (!label) return CKR_ARGUMENTS_BAD;
  return ChangeToken(id, [&](CSoftToken& token) {
    token.SetLabel(label);
    return CKR_OK;
  });
}

CK_RV CModuleControl::SetTokenFlags(CK_SLOT_ID id, CK_FLAGS flags) {
  return ChangeToken(id, [&](CSoftToken& token) {
    token.SetFlags(flags);
    return CKR_OK;
  });
}

CK_RV CModuleControl::SetPinLengths(CK_SLOT_ID id, CK_ULONG minLen, CK_ULONG maxLen) {
  if (minLen > maxLen) return CKR_ARGUMENTS_BAD;
  return ChangeToken(id, [&](CSoftToken& token) {
    token.SetPinLengths(minLen, maxLen);
    return CKR_OK;
  });
}

CK_RV CModuleControl::SetUserPin(CK_SLOT_ID id, const CK_UTF8CHAR* pin, CK_ULONG pinLen) {
  return ChangeToken(id, [&](CSoftToken& token) {
    token.SetUserPin(pin, pinLen);
    return CKR_OK;
  });
}

CK_RV CModuleControl::SetPinRetries(CK_SLOT_ID id, CK_ULONG left, CK_ULONG max) {
  // No tries left is a valid setting: left 0 of 3 passes, left 4 of 3 does not.
  if (max == 0 || left > max) return CKR_ARGUMENTS_BAD;
  return ChangeToken(id, [&](CSoftToken& token) {
    token.SetPinRetries(left, max);
    return CKR_OK;
  });
}

CK_RV CModuleControl::GetPinRetries(CK_SLOT_ID id, CK_ULONG* left, CK_ULONG* max) {
  std::lock_guard<std::mutex> lock(module_.mutex_);
  CSoftToken::Ptr token;
  CK_RV rv = TokenLocked(id, &token);
  if (rv == CKR_OK) token->GetPinRetries(left, max);
  return rv;
}

CK_RV CModuleControl::SetPadPin(CK_SLOT_ID id, const CK_UTF8CHAR* pin, CK_ULONG pinLen) {
  // What the pad enters is the simulated user's business, not the token's: never stored.
  std::lock_guard<std::mutex> lock(module_.mutex_);
  CSoftToken::Ptr token;
  CK_RV rv = TokenLocked(id, &token);
  if (rv == CKR_OK) token->SetPadPin(pin, pinLen);
  return rv;
}

CK_RV CModuleControl::SetMechanism(CK_SLOT_ID id, CK_MECHANISM_TYPE type,
                                   const CK_MECHANISM_INFO* info) {
  return ChangeToken(id, [&](CSoftToken& token) {
    token.SetMechanism(type, info);
    return CKR_OK;
  });
}

CK_RV CModuleControl::ImportRsaKey(CK_SLOT_ID id, const QZR_RSA_KEY_IMPORT* import,
                                   CK_OBJECT_HANDLE* privateKey, CK_OBJECT_HANDLE* publicKey) {
  if (!import || !import->key || (import->idLen && !import->id)) return CKR_ARGUMENTS_BAD;
  RsaComponents components;
  SecureBytes der = DerFromFileContents(MakeBytes(import->key, import->keyLen));
  // Decoding needs no module state, so a bad file is refused before ImportKeyPair takes the lock.
  if (!ParseRsaPrivateKey(der, &components)) return CKR_ARGUMENTS_BAD;
  CRsaKey::Ptr key;
  CK_RV rv = CRsaKey::FromComponents(components, &key);
  if (rv != CKR_OK) return rv;
  return ImportKeyPair(id, *import, key, privateKey, publicKey);
}

CK_RV CModuleControl::ImportEcKey(CK_SLOT_ID id, const QZR_KEY_IMPORT* import,
                                  CK_OBJECT_HANDLE* privateKey, CK_OBJECT_HANDLE* publicKey) {
  if (!import || !import->key || (import->idLen && !import->id)) return CKR_ARGUMENTS_BAD;
  EcComponents components;
  SecureBytes der = DerFromFileContents(MakeBytes(import->key, import->keyLen));
  if (!ParseEcPrivateKey(der, &components)) return CKR_ARGUMENTS_BAD;
  const EcCurve* curve = nullptr;
  CK_RV rv = FindCurve(components.params, &curve);
  // An unsupported curve keeps its own code; any other failure is put down to the file and becomes
  // CKR_ARGUMENTS_BAD.
  if (rv != CKR_OK) return rv == CKR_CURVE_NOT_SUPPORTED ? rv : CKR_ARGUMENTS_BAD;
  CEcKey::Ptr key;
  rv = CEcKey::FromComponents(*curve, components.privateValue, components.point, &key);
  if (rv != CKR_OK) return rv;
  return ImportKeyPair(id, *import, key, privateKey, publicKey);
}

// Adds the private key object and, when asked, a public one with the same CKA_ID, by which clients
// pair them. The caller's overrides are applied last, so they can change or remove even CKA_CLASS
// or CKA_ID. The attributes are complete before the lock is taken.
CK_RV CModuleControl::ImportKeyPair(CK_SLOT_ID id, const QZR_KEY_IMPORT& import,
                                    const KeyMaterial& key, CK_OBJECT_HANDLE* privateKey,
                                    CK_OBJECT_HANDLE* publicKey) {
  SecureBytes keyId = MakeBytes(import.id, import.idLen);
  AttributeMap privateObject;
  privateObject[CKA_CLASS] = NumberValue(CKO_PRIVATE_KEY);
  privateObject[CKA_KEY_TYPE] = NumberValue(key.Type());
  privateObject[CKA_TOKEN] = BooleanValue(true);
  privateObject[CKA_PRIVATE] = BooleanValue(true);
  privateObject[CKA_ID] = keyId;
  privateObject[CKA_SIGN] = BooleanValue(import.sign == CK_TRUE);
  // Only RSA keys decrypt here.
  privateObject[CKA_DECRYPT] = BooleanValue(import.decrypt == CK_TRUE && key.rsa);
  privateObject[CKA_LISTED_KEY] = BooleanValue(import.listed == CK_TRUE);
  if (import.containerName) privateObject[CKA_CONTAINER_NAME] = MakeBytes(import.containerName);
  if (import.label) privateObject[CKA_LABEL] = MakeBytes(import.label);
  // The key was made outside the token.
  privateObject[CKA_LOCAL] = BooleanValue(false);
  // A key that existed outside the token may have been readable there, so neither of these claims
  // about its whole history can be true.
  privateObject[CKA_ALWAYS_SENSITIVE] = BooleanValue(false);
  privateObject[CKA_NEVER_EXTRACTABLE] = BooleanValue(false);
  AddDefaults(CKO_PRIVATE_KEY, &privateObject);
  AddPublicValues(key, &privateObject);
  ApplyOverrides(import.privateAttributes, import.privateAttributeCount, &privateObject);

  AttributeMap publicObject;
  if (import.withPublicKey) {
    publicObject[CKA_CLASS] = NumberValue(CKO_PUBLIC_KEY);
    publicObject[CKA_KEY_TYPE] = NumberValue(key.Type());
    publicObject[CKA_TOKEN] = BooleanValue(true);
    publicObject[CKA_ID] = keyId;
    if (import.label) publicObject[CKA_LABEL] = MakeBytes(import.label);
    AddDefaults(CKO_PUBLIC_KEY, &publicObject);
    AddPublicValues(key, &publicObject);
    ApplyOverrides(import.publicAttributes, import.publicAttributeCount, &publicObject);
  }

  std::lock_guard<std::mutex> lock(module_.mutex_);
  CSoftToken::Ptr token;
  CK_RV rv = TokenLocked(id, &token);
  if (rv != CKR_OK) return rv;
  CK_OBJECT_HANDLE made = token->AddObject(std::move(privateObject), key, 0);
  if (privateKey) *privateKey = made;
  // The public object carries no key material, only its attribute values. When none is wanted, the
  // handle given back is CK_INVALID_HANDLE.
  made = import.withPublicKey ? token->AddObject(std::move(publicObject), nullptr, 0)
                              : CK_INVALID_HANDLE;
  if (publicKey) *publicKey = made;
  return module_.PersistLocked(id);
}

// Stores just the attributes given: this method fills in no defaults and attaches no key material,
// even when the attributes describe a private key.
CK_RV CModuleControl::ImportObject(CK_SLOT_ID id, const CK_ATTRIBUTE* attributes,
                                   CK_ULONG count, CK_OBJECT_HANDLE* object) {
  if (count > 0 && !attributes) return CKR_ARGUMENTS_BAD;
  AttributeMap map;
  ApplyOverrides(attributes, count, &map);
  std::lock_guard<std::mutex> lock(module_.mutex_);
  CSoftToken::Ptr token;
  CK_RV rv = TokenLocked(id, &token);
  if (rv != CKR_OK) return rv;
  CK_OBJECT_HANDLE handle = token->AddObject(std::move(map), nullptr, 0);
  if (object) *object = handle;
  return module_.PersistLocked(id);
}

CK_RV CModuleControl::RemoveObject(CK_SLOT_ID id, CK_OBJECT_HANDLE object) {
  return ChangeToken(id, [&](CSoftToken& token) {
    // An unknown handle is answered with an error, which makes ChangeToken skip persisting.
    return token.RemoveObject(object) ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
  });
}

// The fault plan has its own lock, so neither this method nor the others that plan faults take
// mutex_.
CK_RV CModuleControl::FailCall(const char* function, CK_ULONG nth, CK_RV result) {
  if (!function) return CKR_ARGUMENTS_BAD;
  module_.faults_.Add(function, nth, result);
  return CKR_OK;
}

CK_RV CModuleControl::ClearFailures() {
  module_.faults_.Clear();
  return CKR_OK;
}

CK_ULONG CModuleControl::GetPendingFailureCount() { return module_.faults_.PendingCount(); }

CK_RV CModuleControl::SetInitializeResult(CK_RV result) {
  std::lock_guard<std::mutex> lock(module_.mutex_);
  module_.initializeResult_ = result;
  return CKR_OK;
}

CK_RV CModuleControl::SetSlotEventsSupported(CK_BBOOL supported) {
  std::lock_guard<std::mutex> lock(module_.mutex_);
  module_.eventsSupported_ = supported == CK_TRUE;
  return CKR_OK;
}

CK_ULONG CModuleControl::GetLogCount() { return module_.log_.Count(); }

CK_RV CModuleControl::GetLogEntry(CK_ULONG index, QZR_LOG_ENTRY* entry) {
  if (!entry) return CKR_ARGUMENTS_BAD;
  return module_.log_.Get(index, entry) ? CKR_OK : CKR_ARGUMENTS_BAD;
}

CK_RV CModuleControl::ClearLog() {
  module_.log_.Clear();
  return CKR_OK;
}

CK_RV CModuleControl::SetPinLogging(CK_BBOOL on) {
  module_.log_.SetPinLogging(on == CK_TRUE);
  return CKR_OK;
}

CK_RV CModuleControl::ReportFalsely(const char* function, CK_ULONG nth, CK_ATTRIBUTE_TYPE type,
                                    CK_ULONG value) {
  if (!function) return CKR_ARGUMENTS_BAD;
  module_.faults_.AddFalseReport(function, nth, CFaultPlan::FalseReport{type, value});
  return CKR_OK;
}

CK_RV CModuleControl::HoldCall(const char* function, CK_ULONG nth) {
  // Every call held would leave nothing to release them for.
  if (!function || nth == 0) return CKR_ARGUMENTS_BAD;
  module_.holds_.Add(function, nth);
  return CKR_OK;
}

CK_RV CModuleControl::WaitForHeldCall(CK_ULONG timeoutMs) {
  // Waits without mutex_, because holding it for the whole timeout would stall every method that
  // needs it.
  return module_.holds_.WaitUntilHeld(timeoutMs) ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV CModuleControl::ReleaseHeldCalls() {
  module_.holds_.Release();
  return CKR_OK;
}

CK_RV CModuleControl::DelayCall(const char* function, CK_ULONG nth, CK_ULONG milliseconds) {
  // Unlike HoldCall this accepts nth 0, which delays every call, since a delay ends by itself.
  if (!function) return CKR_ARGUMENTS_BAD;
  module_.faults_.AddDelay(function, nth, milliseconds);
  return CKR_OK;
}

CK_RV CModuleControl::SetFinalizeJoinsThread(CK_BBOOL on) {
  std::lock_guard<std::mutex> lock(module_.mutex_);
  module_.finalizeJoinsThread_ = on == CK_TRUE;
  return CKR_OK;
}

CK_RV CModuleControl::SetCallJournal(const char* path) {
  // Qualified to reach the free function; the bare name would find this method and recurse without
  // end.
  return qzr::softtoken::SetCallJournal(path) ? CKR_OK : CKR_ARGUMENTS_BAD;
}

std::string CModuleControl::SlotDamage(CK_SLOT_ID id) {
  std::lock_guard<std::mutex> lock(module_.mutex_);
  CSoftSlot* slot = module_.FindSlotLocked(id);
  // An empty answer means either no damage or no such slot; HasSlot tells the two apart. The text
  // is copied under the lock, so the caller's string does not depend on the slot afterwards.
  return slot ? slot->damage : std::string();
}

bool CModuleControl::HasSlot(CK_SLOT_ID id) {
  std::lock_guard<std::mutex> lock(module_.mutex_);
  return module_.FindSlotLocked(id) != nullptr;
}

}  // namespace qzr::softtoken
