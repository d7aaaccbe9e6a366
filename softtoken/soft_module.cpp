/*
 * Answers the Cryptoki calls for a software token: it keeps the slots and sessions, passes work on
 * to them and holds the slots in step with files that other processes may change too. mutex_
 * guards the module's own state, and methods ending in Locked expect it to be held. A call on a
 * session looks up its handle under the mutex, then works on the shared session object without it.
 * Changes to token objects go through Persist, which merges the slot's file into memory before
 * writing it. Initialize has to come before other calls, and Finalize closes the sessions and
 * makes the next Initialize read the files again.
 */
#include "softtoken/soft_module.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "softtoken/crypto_support.h"
#include "softtoken/object_factory.h"
#include "softtoken/store_lock.h"

namespace qzr::softtoken {

namespace {

// Cryptoki text fields have a fixed width, are filled with blanks and carry no terminating zero. A
// 7-byte text in a 32-byte field gets 25 blanks; text that is too long is cut at the field's end.
void CopyPadded(CK_UTF8CHAR* field, size_t size, const std::string& text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

// The key of an RSA key-pair request, of the size the token's mechanism allows.
CK_RV GenerateRsaKey(const CK_MECHANISM_INFO& info, const AttributeMap& publicRequest,
                     KeyMaterial* key) {
  CK_ULONG bits = 0, exponent = 0;
  CK_RV rv = ReadGenerationRequest(publicRequest, &bits, &exponent);
  if (rv != CKR_OK) return rv;
  // The range check comes before the cast to unsigned below, so a huge CK_ULONG is refused and not
  // cut down to a size that looks valid.
  if (bits < info.ulMinKeySize || bits > info.ulMaxKeySize) return CKR_KEY_SIZE_RANGE;
  CRsaKey::Ptr made;
  rv = CRsaKey::Generate(static_cast<unsigned>(bits), exponent, &made);
  if (rv == CKR_OK) *key = std::move(made);
  return rv;
}

// The key of an EC key-pair request, on a curve whose size the token's mechanism allows.
CK_RV GenerateEcKey(const CK_MECHANISM_INFO& info, const AttributeMap& publicRequest,
                    const AttributeMap& privateRequest, KeyMaterial* key) {
  const EcCurve* curve = nullptr;
  CK_RV rv = ReadEcGenerationRequest(publicRequest, privateRequest, &curve);
  if (rv != CKR_OK) return rv;
  // The curve is known by now, so what is compared is its size in bits. The limits are those the
  // token reports for the mechanism, and a miss is reported as an unsupported curve, not as a key
  // size.
  if (curve->bits < info.ulMinKeySize || curve->bits > info.ulMaxKeySize) {
    return CKR_CURVE_NOT_SUPPORTED;
  }
  CEcKey::Ptr made;
  rv = CEcKey::Generate(*curve, &made);
  if (rv == CKR_OK) *key = std::move(made);
  return rv;
}

CK_RV CheckInitializeArguments(const CK_C_INITIALIZE_ARGS* args) {
  if (!args) return CKR_OK;
  if (args->pReserved) return CKR_ARGUMENTS_BAD;
  // Each comparison counts as 0 or 1, so the sum is the number of callbacks given. Only none or
  // all four are accepted; three of four is a bad argument.
  int callbacks = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                  (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
  if (callbacks != 0 && callbacks != 4) return CKR_ARGUMENTS_BAD;
  // We lock with the system's own mutexes; callbacks alone we cannot use.
  if (callbacks == 4 && !(args->flags & CKF_OS_LOCKING_OK)) return CKR_CANT_LOCK;
  return CKR_OK;
}

}  // namespace

namespace {
// Trivially destructible, so it can still be read after every static has been destroyed.
std::atomic<bool> g_moduleGone{false};
}  // namespace

// Built on the first call; C++ guarantees that threads arriving together wait for that one
// construction.
CSoftModule& CSoftModule::Instance() {
  static CSoftModule module;
  return module;
}

// Lets code that runs late in process exit ask whether the module still exists without touching
// the module itself.
bool CSoftModule::IsGone() { return g_moduleGone.load(); }

CSoftModule::~CSoftModule() {
  // Set before the members are destroyed, so that IsGone already answers true while they go. The
  // detach below is needed because destroying a std::thread that is still joinable ends the
  // process through std::terminate.
  g_moduleGone.store(true);
  // The process is ending: a thread of ours still waiting goes with it.
  if (worker_.joinable()) worker_.detach();
}

CSoftModule::CSoftModule() {
  EnsureCryptoReady();
  const char* directory = std::getenv("QZR_SOFTTOKEN_DIR");
  // With the variable unset or empty there is no store: the slot list stays empty, and
  // PersistLocked and FollowStoreLocked return at once.
  if (directory && *directory) {
    store_ = std::make_unique<CTokenStore>(directory);
    std::lock_guard<std::mutex> lock(mutex_);
    LoadStoreLocked();
  }
}

// Replaces all slots, so a CSoftSlot pointer taken earlier is no longer valid afterwards.
// storeFresh_ records that the slots were just read, which spares the first Initialize after
// construction a second load.
void CSoftModule::LoadStoreLocked() {
  slots_ = store_ ? store_->Load() : std::vector<CSoftSlot>();
  storeFresh_ = true;
}

CK_RV CSoftModule::Initialize(CK_VOID_PTR initArgs) {
  CK_RV rv = CheckInitializeArguments(static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs));
  if (rv != CKR_OK) return rv;
  std::lock_guard<std::mutex> lock(mutex_);
  if (initialized_) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  // Each initialisation sees the files as they are now.
  if (store_ && !storeFresh_) LoadStoreLocked();
  // Events left from before the last Finalize must not be reported to the new user of the module.
  events_.clear();
  initialized_ = true;
  if (finalizeJoinsThread_ && !worker_.joinable()) {
    // The thread does nothing but wait for Finalize. It shares eventArrived_ with the slot events,
    // so the predicate sends it back to sleep when it is woken for one of those.
    worker_ = std::thread([this] {
      std::unique_lock<std::mutex> held(mutex_);
      eventArrived_.wait(held, [this] { return !initialized_; });
    });
  }
  return initializeResult_;
}

CK_RV CSoftModule::Finalize(CK_VOID_PTR reserved) {
  if (reserved) return CKR_ARGUMENTS_BAD;
  // Takes over the thread so that the join can happen after the mutex is released. The thread
  // needs mutex_ to return from its wait, so joining it inside the block would deadlock.
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return CKR_CRYPTOKI_NOT_INITIALIZED;
    while (!sessions_.empty()) CloseSessionLocked(sessions_.begin());
    // Closing the last session on a token has already logged it out; this loop also covers tokens
    // that had no session.
    for (CSoftSlot& slot : slots_) {
      if (slot.token) slot.token->Logout();
    }
    initialized_ = false;
    storeFresh_ = false;
    // Waiters in WaitForSlotEvent compare this count and not initialized_, so they notice a
    // Finalize even when another Initialize follows before they get to run.
    ++finalizeCount_;
    // Wakes the callers blocked in WaitForSlotEvent as well as the worker thread.
    eventArrived_.notify_all();
    worker = std::move(worker_);
  }
  // Without a time limit, as such modules do: where the thread cannot end (a caller
  // holding a lock that thread exits need), this never returns.
  if (worker.joinable()) worker.join();
  return CKR_OK;
}

CK_RV CSoftModule::GetInfo(CK_INFO_PTR info) {
  if (!info) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return CKR_CRYPTOKI_NOT_INITIALIZED;
  std::memset(info, 0, sizeof(*info));
  info->cryptokiVersion = {2, 40};
  CopyPadded(info->manufacturerID, sizeof(info->manufacturerID), "Korvane");
  CopyPadded(info->libraryDescription, sizeof(info->libraryDescription),
             "Korvane software token");
  info->libraryVersion = {1, 0};
  return CKR_OK;
}

// Follows the Cryptoki two-call pattern: a null slots asks for the number only, and a second call
// brings a buffer of that size.
CK_RV CSoftModule::GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots,
                               CK_ULONG_PTR count) {
  if (!count) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return CKR_CRYPTOKI_NOT_INITIALIZED;
  std::vector<CK_SLOT_ID> listed;
  for (const CSoftSlot& slot : slots_) {
    if (!tokenPresent || slot.HasToken()) listed.push_back(slot.id);
  }
  // The caller's capacity has to be read before the count is overwritten with the number needed.
  // With three slots and room for two, the caller gets 3 in count, CKR_BUFFER_TOO_SMALL and no
  // slot written.
  CK_ULONG room = *count;
  *count = static_cast<CK_ULONG>(listed.size());
  if (!slots) return CKR_OK;
  if (room < listed.size()) return CKR_BUFFER_TOO_SMALL;
  for (size_t i = 0; i < listed.size(); ++i) slots[i] = listed[i];
  return CKR_OK;
}

// The pointer refers into slots_, so use it only while mutex_ is held and before the slots are
// loaded anew.
CSoftSlot* CSoftModule::FindSlotLocked(CK_SLOT_ID id) {
  for (CSoftSlot& slot : slots_) {
    if (slot.id == id) return &slot;
  }
  return nullptr;
}

// Checks in a fixed order: module, slot, then token. The caller gets a shared pointer, so the
// token stays alive even if SyncSlotLocked puts another one into the slot.
CK_RV CSoftModule::PresentTokenLocked(CK_SLOT_ID id, CSoftToken::Ptr* token) {
  if (!initialized_) return CKR_CRYPTOKI_NOT_INITIALIZED;
  CSoftSlot* slot = FindSlotLocked(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  if (!slot->HasToken()) return CKR_TOKEN_NOT_PRESENT;
  *token = slot->token;
  return CKR_OK;
}

CK_RV CSoftModule::GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
  if (!info) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return CKR_CRYPTOKI_NOT_INITIALIZED;
  const CSoftSlot* slot = FindSlotLocked(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  std::memset(info, 0, sizeof(*info));
  CopyPadded(info->slotDescription, sizeof(info->slotDescription), slot->description);
  CopyPadded(info->manufacturerID, sizeof(info->manufacturerID), "Korvane");
  info->flags = CKF_REMOVABLE_DEVICE | (slot->HasToken() ? CKF_TOKEN_PRESENT : 0);
  info->hardwareVersion = {1, 0};
  info->firmwareVersion = {1, 0};
  return CKR_OK;
}

CK_RV CSoftModule::GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
  if (!info) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(mutex_);
  CSoftToken::Ptr token;
  CK_RV rv = PresentTokenLocked(id, &token);
  if (rv != CKR_OK) return rv;
  CK_ULONG sessions = 0, rwSessions = 0;
  for (const auto& entry : sessions_) {
    // Compares token objects and not slot numbers, so only sessions opened on this very token are
    // counted.
    if (entry.second->Token() != token) continue;
    ++sessions;
    if (entry.second->IsReadWrite()) ++rwSessions;
  }
  token->FillInfo(info, sessions, rwSessions);
  return CKR_OK;
}

CK_RV CSoftModule::GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR types,
                                    CK_ULONG_PTR count) {
  if (!count) return CKR_ARGUMENTS_BAD;
  CSoftToken::Ptr token;
  {
    // The mutex is needed only to fetch the token; the shared pointer keeps it alive for the query
    // that follows.
    std::lock_guard<std::mutex> lock(mutex_);
    CK_RV rv = PresentTokenLocked(id, &token);
    if (rv != CKR_OK) return rv;
  }
  std::vector<CK_MECHANISM_TYPE> list = token->Mechanisms();
  // As in GetSlotList, the capacity is read before the needed number replaces it.
  CK_ULONG room = *count;
  *count = static_cast<CK_ULONG>(list.size());
  if (!types) return CKR_OK;
  if (room < list.size()) return CKR_BUFFER_TOO_SMALL;
  for (size_t i = 0; i < list.size(); ++i) types[i] = list[i];
  return CKR_OK;
}

CK_RV CSoftModule::GetMechanismInfo(CK_SLOT_ID id, CK_MECHANISM_TYPE type,
                                    CK_MECHANISM_INFO_PTR info) {
  if (!info) return CKR_ARGUMENTS_BAD;
  CSoftToken::Ptr token;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    CK_RV rv = PresentTokenLocked(id, &token);
    if (rv != CKR_OK) return rv;
  }
  // HasMechanism answers the question and receives info in the same call, so there is no separate
  // lookup.
  return token->HasMechanism(type, info) ? CKR_OK : CKR_MECHANISM_INVALID;
}

CK_RV CSoftModule::OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_SESSION_HANDLE_PTR session) {
  if (!session) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(mutex_);
  CSoftToken::Ptr token;
  CK_RV rv = PresentTokenLocked(id, &token);
  if (rv != CKR_OK) return rv;
  if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  // Handles count upwards, so a closed session's handle is not soon given to another one.
  // AddObject takes 0 as the owner of token objects, so a session handle must never be 0.
  CK_SESSION_HANDLE handle = nextSession_++;
  sessions_.emplace(handle, std::make_shared<CSoftSession>(handle, id, flags, token));
  *session = handle;
  return CKR_OK;
}

void CSoftModule::CloseSessionLocked(
    std::map<CK_SESSION_HANDLE, CSoftSession::Ptr>::iterator session) {
  // Holds its own reference to the token, because erasing the session may destroy the object that
  // held the other one.
  CSoftToken::Ptr token = session->second->Token();
  // Objects created without CKA_TOKEN belong to the session's handle and go with it; token objects
  // stay.
  token->RemoveSessionObjects(session->first);
  sessions_.erase(session);
  // Another session still on the same token keeps the login, so the method ends here without a
  // logout.
  for (const auto& entry : sessions_) {
    if (entry.second->Token() == token) return;
  }
  // The application's last session on the token: its login ends with it.
  token->Logout();
}

CK_RV CSoftModule::CloseSession(CK_SESSION_HANDLE handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return CKR_CRYPTOKI_NOT_INITIALIZED;
  auto found = sessions_.find(handle);
  if (found == sessions_.end()) return CKR_SESSION_HANDLE_INVALID;
  CloseSessionLocked(found);
  return CKR_OK;
}

void CSoftModule::CloseSlotSessionsLocked(CK_SLOT_ID id) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // Closing erases the map entry and with it the iterator, so the next one is taken first.
    // Erasing from a std::map leaves the other iterators valid.
    auto next = std::next(it);
    if (it->second->Slot() == id) CloseSessionLocked(it);
    it = next;
  }
}

CK_RV CSoftModule::CloseAllSessions(CK_SLOT_ID id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return CKR_CRYPTOKI_NOT_INITIALIZED;
  CSoftSlot* slot = FindSlotLocked(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  if (!slot->HasToken()) return CKR_TOKEN_NOT_PRESENT;
  CloseSlotSessionsLocked(id);
  return CKR_OK;
}

// Turns a handle into a shared session pointer and holds the mutex only for the lookup. Signing or
// key generation on one session therefore doesn't block calls on others, and a session closed in
// the meantime lives until the running call lets go of it.
CK_RV CSoftModule::FindSession(CK_SESSION_HANDLE handle, CSoftSession::Ptr* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return CKR_CRYPTOKI_NOT_INITIALIZED;
  auto found = sessions_.find(handle);
  if (found == sessions_.end()) return CKR_SESSION_HANDLE_INVALID;
  *session = found->second;
  return CKR_OK;
}

CK_RV CSoftModule::GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  if (rv != CKR_OK) return rv;
  if (!info) return CKR_ARGUMENTS_BAD;
  session->FillInfo(info);
  return CKR_OK;
}

CK_RV CSoftModule::GenerateRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  if (rv != CKR_OK) return rv;
  // A null buffer is accepted with length 0, and the generator is then not called at all.
  if (!data && length != 0) return CKR_ARGUMENTS_BAD;
  if (length != 0) RandomBytes(data, length);
  return CKR_OK;
}

CK_RV CSoftModule::SeedRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR seed, CK_ULONG length) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  if (rv != CKR_OK) return rv;
  if (!seed && length != 0) return CKR_ARGUMENTS_BAD;
  // The seed goes to the process-wide generator; the session serves only to show that the handle
  // is valid.
  if (length != 0) AddRandomSeed(seed, length);
  return CKR_OK;
}

CK_RV CSoftModule::Login(CK_SESSION_HANDLE handle, CK_USER_TYPE userType,
                         CK_UTF8CHAR_PTR pin, CK_ULONG pinLen) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  if (rv != CKR_OK) return rv;
  // Comparing the generation before and after shows whether the attempt changed the token. That
  // holds for a failed login too, so a wrong PIN that lowers the retry counter is written although
  // the call returns an error.
  uint64_t before = session->Token()->Generation();
  rv = session->Token()->Login(userType, pin, pinLen);
  // The retry counter lives on the token, like a card's.
  if (session->Token()->Generation() != before) Persist(session->Slot());
  return rv;
}

CK_RV CSoftModule::Logout(CK_SESSION_HANDLE handle) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  if (rv != CKR_OK) return rv;
  return session->Token()->Logout();
}

// The default stands in when the template has no CKA_PRIVATE. Callers pass true for private keys
// and false for public keys and created objects.
bool CSoftModule::NeedsLogin(const AttributeMap& attributes, bool privateByDefault) const {
  auto found = attributes.find(CKA_PRIVATE);
  bool isPrivate = privateByDefault;
  if (found != attributes.end()) ReadBoolean(found->second, &isPrivate);
  return isPrivate;
}

CK_RV CSoftModule::CreateObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes,
                                CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  if (rv != CKR_OK) return rv;
  if (!object || (count > 0 && !attributes)) return CKR_ARGUMENTS_BAD;
  AttributeMap requested;
  rv = TemplateToMap(attributes, count, &requested);
  if (rv != CKR_OK) return rv;
  AttributeMap built;
  CRsaKey::Ptr key;
  rv = BuildCreatedObject(std::move(requested), &built, &key);
  if (rv != CKR_OK) return rv;
  // Runs before the object is stored, so that the name is part of what AddObject takes and Persist
  // writes.
  InheritContainerName(*session->Token(), &built);
  bool tokenObject = false;
  // at() throws when the entry is missing, so BuildCreatedObject has to supply CKA_TOKEN even
  // where the template leaves it out.
  ReadBoolean(built.at(CKA_TOKEN), &tokenObject);
  if (tokenObject && !session->IsReadWrite()) return CKR_SESSION_READ_ONLY;
  if (NeedsLogin(built, false) && !session->Token()->IsLoggedIn()) {
    return CKR_USER_NOT_LOGGED_IN;
  }
  *object = session->Token()->AddObject(std::move(built), std::move(key),
                                        tokenObject ? 0 : handle);
  // Session objects end with their session, so only a token object calls for writing the file.
  if (tokenObject) Persist(session->Slot());
  return CKR_OK;
}

// Gives a certificate the container name of the private key on the token that has the same CKA_ID,
// which ties the two together for readers of that attribute. Other classes, certificates without
// an ID and those that already have a name are left alone.
void CSoftModule::InheritContainerName(const CSoftToken& token, AttributeMap* certificate) {
  CK_ULONG objectClass = CK_UNAVAILABLE_INFORMATION;
  auto classEntry = certificate->find(CKA_CLASS);
  if (classEntry == certificate->end() || !ReadNumber(classEntry->second, &objectClass) ||
      objectClass != CKO_CERTIFICATE) {
    return;
  }
  auto id = certificate->find(CKA_ID);
  if (id == certificate->end() || certificate->count(CKA_CONTAINER_NAME) != 0) return;
  for (const CSoftObject::Ptr& object : token.TokenObjects()) {
    if (!object->IsPrivateKey()) continue;
    const SecureBytes* objectId = object->Find(CKA_ID);
    const SecureBytes* name = object->Find(CKA_CONTAINER_NAME);
    // The first match ends the search. A key that lacks an ID or a name is passed over, even if a
    // later one fits.
    if (objectId && name && *objectId == id->second) {
      (*certificate)[CKA_CONTAINER_NAME] = *name;
      return;
    }
  }
}

CK_RV CSoftModule::DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  if (rv != CKR_OK) return rv;
  CSoftObject::Ptr found = session->Token()->VisibleObject(object);
  if (!found) return CKR_OBJECT_HANDLE_INVALID;
  if (found->IsTokenObject() && !session->IsReadWrite()) return CKR_SESSION_READ_ONLY;
  if (found->IsPrivate() && !session->Token()->IsLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
  session->Token()->RemoveObject(object);
  // Owner 0 marks a token object. Its Uid is still in syncedObjects when Persist merges the file,
  // which keeps the merge from bringing the removed object back.
  if (found->OwnerSession() == 0) Persist(session->Slot());
  return CKR_OK;
}

CK_RV CSoftModule::GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                                     CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  if (rv != CKR_OK) return rv;
  if (count > 0 && !attributes) return CKR_ARGUMENTS_BAD;
  CSoftObject::Ptr found = session->Token()->VisibleObject(object);
  if (!found) return CKR_OBJECT_HANDLE_INVALID;
  // Every attribute is answered; the result names the first that could not be.
  CK_RV result = CKR_OK;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_RV one = found->Read(&attributes[i]);
    // Keeps the first error but goes on reading: if the second of three attributes fails, the
    // third is still answered and the second's code is returned.
    if (result == CKR_OK) result = one;
  }
  return result;
}

// The search belongs to the session, so the Init, Find and Final calls must use the same handle; a
// bad handle is reported before the session sees the arguments.
CK_RV CSoftModule::FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes,
                                   CK_ULONG count) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  return rv == CKR_OK ? session->FindInit(attributes, count) : rv;
}

CK_RV CSoftModule::FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects,
                               CK_ULONG maxCount, CK_ULONG_PTR count) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  return rv == CKR_OK ? session->Find(objects, maxCount, count) : rv;
}

CK_RV CSoftModule::FindObjectsFinal(CK_SESSION_HANDLE handle) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  return rv == CKR_OK ? session->FindFinal() : rv;
}

// The started operation is likewise kept by the session. Sign on another handle doesn't find it.
CK_RV CSoftModule::SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                            CK_OBJECT_HANDLE key) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  return rv == CKR_OK ? session->SignInit(mechanism, key) : rv;
}

CK_RV CSoftModule::Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG size,
                        CK_BYTE_PTR signature, CK_ULONG_PTR signatureSize) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  return rv == CKR_OK ? session->Sign(data, size, signature, signatureSize) : rv;
}

CK_RV CSoftModule::DecryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                               CK_OBJECT_HANDLE key) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  return rv == CKR_OK ? session->DecryptInit(mechanism, key) : rv;
}

// Runs without mutex_, like Sign, so a slow private-key operation doesn't hold up calls on other
// sessions.
CK_RV CSoftModule::Decrypt(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG size,
                           CK_BYTE_PTR plaintext, CK_ULONG_PTR plaintextSize) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  return rv == CKR_OK ? session->Decrypt(data, size, plaintext, plaintextSize) : rv;
}

CK_RV CSoftModule::DecryptFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR lastPart,
                                CK_ULONG_PTR size) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  return rv == CKR_OK ? session->DecryptFinal(lastPart, size) : rv;
}

// Makes both halves of an RSA or EC pair. Templates, session mode and login are checked before the
// key is generated, since generation is the slow step and would be wasted on a request that is
// refused anyway.
CK_RV CSoftModule::GenerateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                                   CK_ATTRIBUTE_PTR publicTemplate, CK_ULONG publicCount,
                                   CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                                   CK_OBJECT_HANDLE_PTR publicKey,
                                   CK_OBJECT_HANDLE_PTR privateKey) {
  CSoftSession::Ptr session;
  CK_RV rv = FindSession(handle, &session);
  if (rv != CKR_OK) return rv;
  if (!mechanism || !publicKey || !privateKey) return CKR_ARGUMENTS_BAD;
  const CSoftToken::Ptr& token = session->Token();
  CK_MECHANISM_INFO info{};
  if ((mechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN &&
       mechanism->mechanism != CKM_EC_KEY_PAIR_GEN) ||
      !token->HasMechanism(mechanism->mechanism, &info)) {
    return CKR_MECHANISM_INVALID;
  }
  AttributeMap publicRequest, privateRequest;
  rv = TemplateToMap(publicTemplate, publicCount, &publicRequest);
  if (rv == CKR_OK) rv = TemplateToMap(privateTemplate, privateCount, &privateRequest);
  if (rv != CKR_OK) return rv;
  // A half whose template has no CKA_TOKEN stays a session object, so the two halves may end up
  // with different lifetimes.
  bool publicOnToken = false, privateOnToken = false;
  if (publicRequest.count(CKA_TOKEN)) ReadBoolean(publicRequest[CKA_TOKEN], &publicOnToken);
  if (privateRequest.count(CKA_TOKEN)) ReadBoolean(privateRequest[CKA_TOKEN], &privateOnToken);
  if ((publicOnToken || privateOnToken) && !session->IsReadWrite()) {
    return CKR_SESSION_READ_ONLY;
  }
  // A private key counts as private unless its template says otherwise, so a plain request needs a
  // login even if the public half doesn't.
  if ((NeedsLogin(privateRequest, true) || NeedsLogin(publicRequest, false)) &&
      !token->IsLoggedIn()) {
    return CKR_USER_NOT_LOGGED_IN;
  }
  KeyMaterial key;
  rv = mechanism->mechanism == CKM_EC_KEY_PAIR_GEN
           ? GenerateEcKey(info, publicRequest, privateRequest, &key)
           : GenerateRsaKey(info, publicRequest, &key);
  if (rv != CKR_OK) return rv;
  AttributeMap publicObject, privateObject;
  // Both attribute maps are finished before either object is added, so an error here leaves no
  // half of a pair behind. Only the private object is given the key itself; the public one gets
  // null.
  rv = BuildGeneratedPair(publicRequest, privateRequest, key, &publicObject, &privateObject);
  if (rv != CKR_OK) return rv;
  *publicKey = token->AddObject(std::move(publicObject), nullptr, publicOnToken ? 0 : handle);
  *privateKey = token->AddObject(std::move(privateObject), key, privateOnToken ? 0 : handle);
  // One write after both additions covers the pair, even when just one half is on the token.
  if (publicOnToken || privateOnToken) Persist(session->Slot());
  return CKR_OK;
}

CK_RV CSoftModule::WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved) {
  if (!slot || reserved) return CKR_ARGUMENTS_BAD;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!initialized_) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (!eventsSupported_) return CKR_FUNCTION_NOT_SUPPORTED;
  // Compares the files before the queue is looked at, so a token swapped by another process shows
  // up in a non-blocking call too.
  FollowStoreLocked();
  if (events_.empty() && (flags & CKF_DONT_BLOCK)) return CKR_NO_EVENT;
  // The wait releases mutex_, so Finalize can run during it. A count that differs from this copy
  // afterwards means that it did, and that result takes precedence over queued events.
  uint64_t finalizeCount = finalizeCount_;
  eventArrived_.wait(lock, [&] { return !events_.empty() || finalizeCount_ != finalizeCount; });
  if (finalizeCount_ != finalizeCount) return CKR_CRYPTOKI_NOT_INITIALIZED;
  *slot = events_.front();
  // One event is handed out per call; the others stay queued for the next one.
  events_.pop_front();
  return CKR_OK;
}

void CSoftModule::QueueEventLocked(CK_SLOT_ID id) {
  events_.push_back(id);
  // All waiters are woken because the worker thread sleeps on the same condition variable. A
  // single wake-up could reach only that thread and leave a caller of WaitForSlotEvent asleep.
  eventArrived_.notify_all();
}

CK_RV CSoftModule::PersistLocked(CK_SLOT_ID id) {
  if (!store_) return CKR_OK;
  CSoftSlot* slot = FindSlotLocked(id);
  if (!slot) return CKR_OK;
  // Never write over what another process added in the meantime: the file is read again
  // and replaced under the lock every writer takes.
  const CStoreLock lock(store_->LockFile(id), CStoreLock::Mode::kExclusive);
  // Merges the other side's changes with keepLocal set, so this process's settings and PIN survive
  // and are what Save then writes.
  SyncSlotLocked(slot, true);
  // A damaged file was reported when it was found, and the slot lives on in memory.
  if (!slot->damage.empty()) return CKR_OK;
  // Save returns a message, and an empty one means success.
  std::string problem = store_->Save(*slot);
  if (!problem.empty()) {
    std::fprintf(stderr, "qzrpkcs1: %s\n", problem.c_str());
    return CKR_DEVICE_ERROR;
  }
  // Still under the file lock, so the stamp recorded belongs to the file just written and the next
  // sync doesn't take it for a foreign change.
  MarkSyncedLocked(slot);
  return CKR_OK;
}

void CSoftModule::Persist(CK_SLOT_ID id) {
  // std::mutex is not recursive, so code that already holds mutex_ must call PersistLocked
  // instead.
  std::lock_guard<std::mutex> lock(mutex_);
  PersistLocked(id);
}

// Records what the file and memory now have in common: the file's stamp and the Uids of the
// token's objects. MergeObjectsLocked uses that set to tell an addition on one side from a removal
// on the other.
void CSoftModule::MarkSyncedLocked(CSoftSlot* slot) {
  slot->fileStamp = store_->FileStamp(slot->id);
  slot->syncedObjects.clear();
  if (!slot->token) return;
  for (const CSoftObject::Ptr& object : slot->token->TokenObjects()) {
    slot->syncedObjects.insert(object->Uid());
  }
}

void CSoftModule::FollowStoreLocked() {
  if (!store_) return;
  for (CSoftSlot& slot : slots_) {
    // Reading needs only the shared lock, which is taken and released for one slot at a time.
    const CStoreLock lock(store_->LockFile(slot.id), CStoreLock::Mode::kShared);
    SyncSlotLocked(&slot, false);
  }
}

void CSoftModule::SyncSlotLocked(CSoftSlot* slot, bool keepLocal) {
  uint64_t stamp = store_->FileStamp(slot->id);
  // An unchanged stamp means there is nothing new, and a stamp of 0 also leaves the slot as it is
  // in memory.
  if (stamp == 0 || stamp == slot->fileStamp) return;
  // The file is loaded into a slot of its own, so one that cannot be read leaves the live slot's
  // token and sessions untouched.
  CSoftSlot fresh;
  if (!store_->LoadSlot(slot->id, &fresh)) {
    // The message appears once, as damage stays set afterwards. The stamp is not taken over, so
    // later calls try the file again, and a readable one clears the mark.
    if (slot->damage.empty()) {
      slot->damage = "changed by another process into something unreadable";
      std::fprintf(stderr, "qzrpkcs1: %s is damaged; slot %lu keeps its state in memory "
                   "and the file is left as it is\n",
                   store_->SlotFile(slot->id).c_str(), static_cast<unsigned long>(slot->id));
    }
    return;
  }
  // Noted before anything changes, because the closing of sessions and the events below depend on
  // the state before the sync.
  bool wasPresent = slot->HasToken();
  // The serial number decides whether the file still describes the same token; two slots without a
  // token don't count as the same.
  bool sameToken = slot->token && fresh.token &&
                   slot->token->Settings().serialNumber == fresh.token->Settings().serialNumber;
  slot->damage.clear();
  slot->description = fresh.description;
  if (!sameToken) {
    // Another token altogether (or none): it replaces ours, as a card swap would.
    if (wasPresent) CloseSlotSessionsLocked(slot->id);
    slot->token = fresh.token;
    slot->present = fresh.present;
    // A swap of one present token for another queues two events, a removal and an insertion. A
    // token that only went away or only arrived queues one.
    if (wasPresent) QueueEventLocked(slot->id);
    if (slot->HasToken()) QueueEventLocked(slot->id);
  } else {
    MergeObjectsLocked(slot, fresh);
    // Before a save, local settings win and only the retry counter is merged. When merely
    // following the file, its settings and PIN are taken over.
    if (keepLocal) {
      slot->token->MergeRetries(fresh.token->Settings().retriesLeft);
    } else {
      slot->token->AdoptSettings(fresh.token->Settings(), fresh.token->Pin());
    }
    // The same token was taken out or put back. Sessions are closed while the slot still has its
    // old state, and one event is queued.
    if (fresh.present != slot->present) {
      if (wasPresent) CloseSlotSessionsLocked(slot->id);
      slot->present = fresh.present;
      QueueEventLocked(slot->id);
    }
  }
  slot->fileStamp = stamp;
  // The objects in the file just read become the common base for the next merge.
  slot->syncedObjects = fresh.syncedObjects;
}

// Merges by Uid in three ways, with syncedObjects as the last common state. With synced {1, 2},
// ours {1, 3} and theirs {1, 2, 4}, object 4 is added, 2 stays removed because this process
// deleted it, and 3 stays because it has not been written yet.
void CSoftModule::MergeObjectsLocked(CSoftSlot* slot, const CSoftSlot& fresh) {
  std::set<uint64_t> ours, theirs;
  for (const CSoftObject::Ptr& object : slot->token->TokenObjects()) ours.insert(object->Uid());
  for (const CSoftObject::Ptr& object : fresh.token->TokenObjects()) {
    theirs.insert(object->Uid());
    // New there, and not something this process has since removed.
    if (!ours.count(object->Uid()) && !slot->syncedObjects.count(object->Uid())) {
      // Owner 0 makes it a token object, and keeping the file's Uid lets later merges recognise it
      // as the same one.
      slot->token->AddObject(object->Attributes(), object->Key(), 0, object->Uid());
    }
  }
  for (const CSoftObject::Ptr& object : slot->token->TokenObjects()) {
    // Gone there, though this process had seen it written: removed by the other side.
    if (!theirs.count(object->Uid()) && slot->syncedObjects.count(object->Uid())) {
      // Removal goes by this process's handle, since the Uid is what the two sides share and
      // handles are local to the token in memory.
      slot->token->RemoveObject(object->Handle());
    }
  }
}

}  // namespace qzr::softtoken
