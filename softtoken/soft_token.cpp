/*
 * Keeps the state that sessions on one token share: settings, PIN verifier, retry counter, login
 * and objects. One mutex guards it, and methods ending in Locked expect the caller to hold it; PIN
 * derivation and comparison run outside it. The generation count rises with changes to settings,
 * PIN or token objects, so comparing two values shows whether any of these changed in between. The
 * login, the pad PIN and session objects do not affect it.
 */
#include "softtoken/soft_token.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qzr::softtoken {

namespace {

constexpr CK_FLAGS kCounterFlags =
    CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;

// PKCS #11 text fields are padded with blanks and have no terminating null: an 8-character model
// in its 16-byte field is followed by 8 blanks. Longer text is cut to the field.
void CopyPadded(CK_UTF8CHAR* field, size_t size, const std::string& text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

}  // namespace

// The flags decide which operations a session may start: CKM_RSA_PKCS_OAEP has CKF_DECRYPT but not
// CKF_SIGN, so SignInit with it and a visible key gives CKR_MECHANISM_INVALID.
std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> DefaultMechanisms() {
  return {
      {CKM_RSA_PKCS_KEY_PAIR_GEN, {1024, 4096, CKF_GENERATE_KEY_PAIR}},
      {CKM_RSA_PKCS, {1024, 4096, CKF_SIGN | CKF_DECRYPT}},
      {CKM_RSA_X_509, {1024, 4096, CKF_SIGN | CKF_DECRYPT}},
      {CKM_RSA_PKCS_OAEP, {1024, 4096, CKF_DECRYPT}},
      {CKM_RSA_PKCS_PSS, {1024, 4096, CKF_SIGN}},
      // Key sizes of EC mechanisms are the curves' field sizes: P-256 to P-521.
      {CKM_EC_KEY_PAIR_GEN,
       {256, 521, CKF_GENERATE_KEY_PAIR | CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS}},
      {CKM_ECDSA, {256, 521, CKF_SIGN | CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS}},
  };
}

CSoftToken::CSoftToken(TokenSettings settings, CPinVerifier pin, unsigned pinIterations)
    : settings_(std::move(settings)), pin_(std::move(pin)), pinIterations_(pinIterations) {}

TokenSettings CSoftToken::Settings() const {
  CStdMutexLock lock(mutex_);
  return settings_;
}

CPinVerifier CSoftToken::Pin() const {
  CStdMutexLock lock(mutex_);
  return pin_;
}

void CSoftToken::FillInfo(CK_TOKEN_INFO* info, CK_ULONG sessionCount,
                          CK_ULONG rwSessionCount) const {
  CStdMutexLock lock(mutex_);
  std::memset(info, 0, sizeof(*info));
  CopyPadded(info->label, sizeof(info->label), settings_.label);
  CopyPadded(info->manufacturerID, sizeof(info->manufacturerID), "Korvane");
  CopyPadded(info->model, sizeof(info->model), "qzrpkcs1");
  CopyPadded(info->serialNumber, sizeof(info->serialNumber), settings_.serialNumber);
  info->flags = settings_.flags;
  info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulSessionCount = sessionCount;
  info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulRwSessionCount = rwSessionCount;
  info->ulMaxPinLen = settings_.maxPinLen;
  info->ulMinPinLen = settings_.minPinLen;
  info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->hardwareVersion = {1, 0};
  info->firmwareVersion = {1, 0};
  std::memset(info->utcTime, ' ', sizeof(info->utcTime));
}

std::vector<CK_MECHANISM_TYPE> CSoftToken::Mechanisms() const {
  CStdMutexLock lock(mutex_);
  std::vector<CK_MECHANISM_TYPE> types;
  for (const auto& entry : settings_.mechanisms) types.push_back(entry.first);
  return types;
}

bool CSoftToken::HasMechanism(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) const {
  CStdMutexLock lock(mutex_);
  auto found = settings_.mechanisms.find(type);
  if (found == settings_.mechanisms.end()) return false;
  if (info) *info = found->second;
  return true;
}

// Makes the checks that need no comparison, so a refusal here costs no retry. A null pin asks for
// entry on the pad, which the token must offer through CKF_PROTECTED_AUTHENTICATION_PATH; its
// length is then ignored.
CK_RV CSoftToken::CheckPinLocked(const uint8_t* pin, size_t pinSize, bool* usePad) const {
  if (loggedIn_) return CKR_USER_ALREADY_LOGGED_IN;
  if (!(settings_.flags & CKF_USER_PIN_INITIALIZED)) return CKR_USER_PIN_NOT_INITIALIZED;
  if (settings_.flags & CKF_USER_PIN_LOCKED) return CKR_PIN_LOCKED;
  *usePad = false;
  if (!pin) {
    if (!(settings_.flags & CKF_PROTECTED_AUTHENTICATION_PATH)) return CKR_ARGUMENTS_BAD;
    *usePad = true;
    return CKR_OK;
  }
  // With limits 4 and 8, a 3-byte PIN is turned away here and the retry counter stays as it was.
  if (pinSize < settings_.minPinLen || pinSize > settings_.maxPinLen) return CKR_PIN_LEN_RANGE;
  return CKR_OK;
}

CK_RV CSoftToken::Login(CK_USER_TYPE userType, const uint8_t* pin, size_t pinSize) {
  if (userType == CKU_CONTEXT_SPECIFIC) return CKR_OPERATION_NOT_INITIALIZED;
  if (userType != CKU_USER) return CKR_USER_TYPE_INVALID;
  CPinVerifier verifier;
  SecureBytes candidate;
  {
    CStdMutexLock lock(mutex_);
    bool usePad = false;
    CK_RV rv = CheckPinLocked(pin, pinSize, &usePad);
    if (rv != CKR_OK) return rv;
    // Without a pad PIN the login succeeds with no comparison and an unchanged counter. A pad PIN
    // that was set is compared below like a typed one, so a wrong one costs a retry.
    if (usePad && !padPinSet_) {
      // The user typed the right PIN on the pad.
      loggedIn_ = true;
      return CKR_OK;
    }
    candidate = usePad ? padPin_ : MakeBytes(pin, pinSize);
    verifier = pin_;
  }
  // Works on copies without the mutex, so other calls on the token need not wait for the
  // comparison.
  bool matches = verifier.Matches(candidate.data(), candidate.size());
  CStdMutexLock lock(mutex_);
  // Things may have changed during the comparison: another thread may have logged in, or wrong
  // PINs may have used up the retries, and then even the right PIN is refused.
  if (loggedIn_) return CKR_USER_ALREADY_LOGGED_IN;
  if (settings_.flags & CKF_USER_PIN_LOCKED) return CKR_PIN_LOCKED;
  if (matches) {
    // Compared before the refill below, so a login that finds the counter full does not count as a
    // change.
    if (settings_.retriesLeft != settings_.maxRetries) ++generation_;
    settings_.retriesLeft = settings_.maxRetries;
    UpdateCounterFlagsLocked();
    loggedIn_ = true;
    return CKR_OK;
  }
  // Stops at 0, as the unsigned count would otherwise wrap. The wrong PIN that uses the last retry
  // still returns CKR_PIN_INCORRECT; the next attempt gets CKR_PIN_LOCKED.
  if (settings_.retriesLeft > 0) --settings_.retriesLeft;
  UpdateCounterFlagsLocked();
  ++generation_;
  return CKR_PIN_INCORRECT;
}

// Derives the three counter flags from the retry count, so it must follow each change of that
// count. With a maximum of 3: 3 left sets none, 2 sets COUNT_LOW, 1 sets COUNT_LOW and FINAL_TRY,
// and 0 sets LOCKED alone.
void CSoftToken::UpdateCounterFlagsLocked() {
  settings_.flags &= ~kCounterFlags;
  if (settings_.retriesLeft == 0) {
    settings_.flags |= CKF_USER_PIN_LOCKED;
    return;
  }
  if (settings_.retriesLeft < settings_.maxRetries) settings_.flags |= CKF_USER_PIN_COUNT_LOW;
  if (settings_.retriesLeft == 1) settings_.flags |= CKF_USER_PIN_FINAL_TRY;
}

CK_RV CSoftToken::Logout() {
  CStdMutexLock lock(mutex_);
  if (!loggedIn_) return CKR_USER_NOT_LOGGED_IN;
  loggedIn_ = false;
  return CKR_OK;
}

bool CSoftToken::IsLoggedIn() const {
  CStdMutexLock lock(mutex_);
  return loggedIn_;
}

CK_OBJECT_HANDLE CSoftToken::AddObject(AttributeMap attributes, KeyMaterial key,
                                       CK_SESSION_HANDLE ownerSession, uint64_t uid) {
  CK_OBJECT_HANDLE handle = CSoftObject::NextHandle();
  auto object = std::make_shared<const CSoftObject>(handle, std::move(attributes),
                                                    std::move(key), ownerSession, uid);
  CStdMutexLock lock(mutex_);
  // Has to precede the emplace, which moves the pointer away.
  if (object->IsTokenObject()) ++generation_;
  objects_.emplace(handle, std::move(object));
  return handle;
}

bool CSoftToken::IsVisibleLocked(const CSoftObject& object) const {
  // Private keys show before login, as the provider's key listing needs; their use and
  // their secret values stay closed. Other private objects wait for the login.
  return loggedIn_ || !object.IsPrivate() || object.IsPrivateKey();
}

CSoftObject::Ptr CSoftToken::VisibleObject(CK_OBJECT_HANDLE handle) const {
  CStdMutexLock lock(mutex_);
  auto found = objects_.find(handle);
  if (found == objects_.end() || !IsVisibleLocked(*found->second)) return nullptr;
  // Shared ownership keeps the object usable for the caller even if RemoveObject drops it
  // meanwhile.
  return found->second;
}

std::vector<CK_OBJECT_HANDLE> CSoftToken::FindVisible(const CK_ATTRIBUTE* attributes,
                                                      CK_ULONG count) const {
  CStdMutexLock lock(mutex_);
  std::vector<CK_OBJECT_HANDLE> handles;
  for (const auto& entry : objects_) {
    if (IsVisibleLocked(*entry.second) && entry.second->Matches(attributes, count)) {
      handles.push_back(entry.first);
    }
  }
  return handles;
}

bool CSoftToken::RemoveObject(CK_OBJECT_HANDLE handle) {
  CStdMutexLock lock(mutex_);
  auto found = objects_.find(handle);
  if (found == objects_.end()) return false;
  if (found->second->IsTokenObject()) ++generation_;
  objects_.erase(found);
  return true;
}

void CSoftToken::RemoveSessionObjects(CK_SESSION_HANDLE session) {
  CStdMutexLock lock(mutex_);
  for (auto it = objects_.begin(); it != objects_.end();) {
    it = it->second->OwnerSession() == session ? objects_.erase(it) : std::next(it);
  }
}

std::vector<CSoftObject::Ptr> CSoftToken::TokenObjects() const {
  CStdMutexLock lock(mutex_);
  std::vector<CSoftObject::Ptr> objects;
  for (const auto& entry : objects_) {
    if (entry.second->OwnerSession() == 0) objects.push_back(entry.second);
  }
  return objects;
}

void CSoftToken::SetLabel(const std::string& label) {
  CStdMutexLock lock(mutex_);
  // 32 bytes is the size of the PKCS #11 label field.
  settings_.label = label.substr(0, 32);
  ++generation_;
}

void CSoftToken::SetFlags(CK_FLAGS flags) {
  CStdMutexLock lock(mutex_);
  // Replaces all flags, the counter flags included. Those given here hold until
  // UpdateCounterFlagsLocked next derives them from the retry count.
  settings_.flags = flags;
  ++generation_;
}

void CSoftToken::SetPinLengths(CK_ULONG minLen, CK_ULONG maxLen) {
  CStdMutexLock lock(mutex_);
  settings_.minPinLen = minLen;
  settings_.maxPinLen = maxLen;
  ++generation_;
}

void CSoftToken::SetUserPin(const uint8_t* pin, size_t pinSize) {
  CPinVerifier verifier;
  // Derived before locking because the iterations take time. A null pin leaves a default verifier
  // and clears CKF_USER_PIN_INITIALIZED below, so logins are refused before any comparison.
  if (pin) verifier = CPinVerifier::Make(pin, pinSize, pinIterations_);
  CStdMutexLock lock(mutex_);
  pin_ = std::move(verifier);
  if (pin) {
    settings_.flags |= CKF_USER_PIN_INITIALIZED;
  } else {
    settings_.flags &= ~CKF_USER_PIN_INITIALIZED;
  }
  // Set before the flags are derived from it, so a new PIN also lifts the lock left by an
  // exhausted counter.
  settings_.retriesLeft = settings_.maxRetries;
  UpdateCounterFlagsLocked();
  ++generation_;
}

void CSoftToken::SetPinRetries(CK_ULONG left, CK_ULONG max) {
  CStdMutexLock lock(mutex_);
  settings_.maxRetries = max;
  // Capped so the count cannot exceed its maximum: 5 left of 3 becomes 3. A count of 0 locks the
  // PIN at once.
  settings_.retriesLeft = std::min(left, max);
  UpdateCounterFlagsLocked();
  ++generation_;
}

void CSoftToken::GetPinRetries(CK_ULONG* left, CK_ULONG* max) const {
  CStdMutexLock lock(mutex_);
  if (left) *left = settings_.retriesLeft;
  if (max) *max = settings_.maxRetries;
}

void CSoftToken::SetPadPin(const uint8_t* pin, size_t pinSize) {
  CStdMutexLock lock(mutex_);
  // A null pin makes pad logins succeed without comparison again; a non-null pin of length 0 still
  // counts as set.
  padPinSet_ = pin != nullptr;
  padPin_ = MakeBytes(pin, pinSize);
}

void CSoftToken::SetMechanism(CK_MECHANISM_TYPE type, const CK_MECHANISM_INFO* info) {
  CStdMutexLock lock(mutex_);
  if (info) {
    settings_.mechanisms[type] = *info;
  } else {
    // Later starts with this mechanism fail, while an operation a session has already started does
    // not consult the table again.
    settings_.mechanisms.erase(type);
  }
  ++generation_;
}

void CSoftToken::AdoptSettings(TokenSettings settings, CPinVerifier pin) {
  CStdMutexLock lock(mutex_);
  // The retry counter and flags are replaced with the rest, but the login and the objects stay as
  // they are.
  settings_ = std::move(settings);
  pin_ = std::move(pin);
  ++generation_;
}

void CSoftToken::MergeRetries(CK_ULONG otherLeft) {
  CStdMutexLock lock(mutex_);
  // The lower count wins, so retries spent elsewhere are not given back: with 3 left here, 2
  // lowers the count to 2, while 5 changes nothing. An equal count returns too, leaving the
  // generation alone.
  if (otherLeft >= settings_.retriesLeft) return;
  settings_.retriesLeft = otherLeft;
  UpdateCounterFlagsLocked();
  ++generation_;
}

uint64_t CSoftToken::Generation() const {
  CStdMutexLock lock(mutex_);
  return generation_;
}

}  // namespace qzr::softtoken
