/*
 * Runs one session's searches, signatures and decryptions as small state machines: an init call
 * checks its input and stores the operation, and later calls work on it until a result, an error
 * or a final call clears it. The three keep separate state, so one of each can be active at once.
 * Objects, mechanisms and the login come from the shared token, whose mutex is taken while the
 * session's is held; token code must therefore not call back into a session.
 */
#include "softtoken/soft_session.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qzr::softtoken {

CSoftSession::CSoftSession(CK_SESSION_HANDLE handle, CK_SLOT_ID slot, CK_FLAGS flags,
                           CSoftToken::Ptr token)
    : handle_(handle), slot_(slot), flags_(flags), token_(std::move(token)) {}

void CSoftSession::FillInfo(CK_SESSION_INFO* info) const {
  // The login belongs to the token, so logging in through one session changes the state reported
  // by every session sharing that token.
  bool user = token_->IsLoggedIn();
  info->slotID = slot_;
  if (IsReadWrite()) {
    info->state = user ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
  } else {
    info->state = user ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
  }
  info->flags = flags_;
  info->ulDeviceError = 0;
}

CK_RV CSoftSession::FindInit(const CK_ATTRIBUTE* attributes, CK_ULONG count) {
  if (count > 0 && !attributes) return CKR_ARGUMENTS_BAD;
  CStdMutexLock lock(mutex_);
  if (searching_) return CKR_OPERATION_ACTIVE;
  // This is a snapshot of handles: an object added later is missing from the search, and a handle
  // returned later may name an object already removed.
  found_ = token_->FindVisible(attributes, count);
  nextFound_ = 0;
  searching_ = true;
  return CKR_OK;
}

CK_RV CSoftSession::Find(CK_OBJECT_HANDLE* handles, CK_ULONG maxCount, CK_ULONG* count) {
  if (!count || (!handles && maxCount > 0)) return CKR_ARGUMENTS_BAD;
  CStdMutexLock lock(mutex_);
  if (!searching_) return CKR_OPERATION_NOT_INITIALIZED;
  // With 5 handles found and maxCount 2, successive calls return 2, 2, 1 and then 0, which tells
  // the caller the search is exhausted. The subtraction relies on searching_ being set, because
  // FindFinal empties found_ but leaves nextFound_ as it was.
  size_t take = std::min<size_t>(maxCount, found_.size() - nextFound_);
  for (size_t i = 0; i < take; ++i) handles[i] = found_[nextFound_ + i];
  nextFound_ += take;
  *count = static_cast<CK_ULONG>(take);
  return CKR_OK;
}

CK_RV CSoftSession::FindFinal() {
  CStdMutexLock lock(mutex_);
  if (!searching_) return CKR_OPERATION_NOT_INITIALIZED;
  searching_ = false;
  found_.clear();
  return CKR_OK;
}

namespace {

// The key type a mechanism signs or decrypts with.
CK_KEY_TYPE KeyTypeFor(CK_MECHANISM_TYPE mechanism) {
  // Anything but CKM_ECDSA counts as RSA, so a further EC mechanism must be added here or its keys
  // fail the type check.
  return mechanism == CKM_ECDSA ? CKK_EC : CKK_RSA;
}

}  // namespace

CK_RV CSoftSession::CheckKeyLocked(OperationKind kind, const CK_MECHANISM* mechanism,
                                   CK_OBJECT_HANDLE keyHandle, bool active,
                                   CSoftObject::Ptr* found) const {
  if (!mechanism) return CKR_ARGUMENTS_BAD;
  if (active) return CKR_OPERATION_ACTIVE;
  CSoftObject::Ptr key = token_->VisibleObject(keyHandle);
  if (!key) return CKR_KEY_HANDLE_INVALID;
  CK_MECHANISM_INFO info{};
  CK_FLAGS purpose = kind == OperationKind::Sign ? CKF_SIGN : CKF_DECRYPT;
  if (!token_->HasMechanism(mechanism->mechanism, &info) || !(info.flags & purpose)) {
    return CKR_MECHANISM_INVALID;
  }
  // The stated type must agree with the key held, and both with the mechanism.
  const CK_KEY_TYPE wanted = KeyTypeFor(mechanism->mechanism);
  if (!key->IsPrivateKey() || key->Key().Type() != wanted) return CKR_KEY_TYPE_INCONSISTENT;
  CK_ULONG keyType = CK_UNAVAILABLE_INFORMATION;
  const SecureBytes* storedType = key->Find(CKA_KEY_TYPE);
  // A missing or unreadable CKA_KEY_TYPE passes, as the key material's own type already matched; a
  // readable value that disagrees is refused.
  if (storedType && ReadNumber(*storedType, &keyType) && keyType != wanted) {
    return CKR_KEY_TYPE_INCONSISTENT;
  }
  if (!key->Flag(kind == OperationKind::Sign ? CKA_SIGN : CKA_DECRYPT, false)) {
    return CKR_KEY_FUNCTION_NOT_PERMITTED;
  }
  // VisibleObject hands out private keys before login, so this check is what bars their use until
  // then.
  if (key->IsPrivate() && !token_->IsLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
  *found = std::move(key);
  return CKR_OK;
}

CK_RV CSoftSession::SignInit(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  CStdMutexLock lock(mutex_);
  // A null mechanism ends an active operation, as later versions of the standard allow,
  // so a caller that met CKR_BUFFER_TOO_SMALL can end it without signing.
  if (!mechanism && sign_) {
    sign_.reset();
    return CKR_OK;
  }
  CSoftObject::Ptr object;
  CK_RV rv = CheckKeyLocked(OperationKind::Sign, mechanism, key, sign_.has_value(), &object);
  if (rv != CKR_OK) return rv;
  if (object->Key().ec) {
    CEcdsaOperation started;
    rv = CEcdsaOperation::Start(*mechanism, object->Key().ec, &started);
    if (rv == CKR_OK) sign_ = std::move(started);
    return rv;
  }
  CRsaOperation started;
  rv = CRsaOperation::Start(OperationKind::Sign, *mechanism, object->Key().rsa, &started);
  if (rv == CKR_OK) sign_ = std::move(started);
  return rv;
}

CK_RV CSoftSession::Sign(const CK_BYTE* data, CK_ULONG size, CK_BYTE* signature,
                         CK_ULONG* signatureSize) {
  CStdMutexLock lock(mutex_);
  if (!sign_) return CKR_OPERATION_NOT_INITIALIZED;
  if (!signatureSize || (!data && size > 0)) {
    sign_.reset();
    return CKR_ARGUMENTS_BAD;
  }
  const CK_ULONG needed = static_cast<CK_ULONG>(
      std::visit([](const auto& operation) { return operation.BlockSize(); }, *sign_));
  // A length query and a short buffer leave the operation active, as PKCS #11 wants.
  if (!signature) {
    *signatureSize = needed;
    return CKR_OK;
  }
  if (*signatureSize < needed) {
    *signatureSize = needed;
    return CKR_BUFFER_TOO_SMALL;
  }
  SecureBytes result;
  // The signature is made in a separate buffer and the operation ends whatever the outcome, so a
  // failure leaves the caller's buffer and size untouched and a new SignInit is needed.
  CK_RV rv = std::visit(
      [&](const auto& operation) { return operation.Sign(data, size, &result); }, *sign_);
  sign_.reset();
  if (rv != CKR_OK) return rv;
  std::memcpy(signature, result.data(), result.size());
  *signatureSize = static_cast<CK_ULONG>(result.size());
  return CKR_OK;
}

CK_RV CSoftSession::DecryptInit(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  CStdMutexLock lock(mutex_);
  if (!mechanism && decrypt_) {
    EndDecryptLocked();
    return CKR_OK;
  }
  CSoftObject::Ptr object;
  CK_RV rv =
      CheckKeyLocked(OperationKind::Decrypt, mechanism, key, decrypt_.has_value(), &object);
  if (rv != CKR_OK) return rv;
  CRsaOperation started;
  rv = CRsaOperation::Start(OperationKind::Decrypt, *mechanism, object->Key().rsa, &started);
  if (rv != CKR_OK) return rv;
  decrypt_ = std::move(started);
  // Otherwise a DecryptFinal after a failed Decrypt of this operation would still succeed on
  // account of the previous one.
  decryptJustEnded_ = false;
  return CKR_OK;
}

// Drops the kept input and plaintext too, so a later operation, perhaps with another key, is not
// answered from them. decryptJustEnded_ is left to the callers, since Decrypt sets it after
// success alone.
void CSoftSession::EndDecryptLocked() {
  decrypt_.reset();
  decryptedInput_.clear();
  decrypted_.clear();
  hasDecrypted_ = false;
}

CK_RV CSoftSession::Decrypt(const CK_BYTE* data, CK_ULONG size, CK_BYTE* plaintext,
                            CK_ULONG* plaintextSize) {
  CStdMutexLock lock(mutex_);
  if (!decrypt_) return CKR_OPERATION_NOT_INITIALIZED;
  if (!plaintextSize || (!data && size > 0)) {
    EndDecryptLocked();
    return CKR_ARGUMENTS_BAD;
  }
  SecureBytes input = MakeBytes(data, size);
  // For a 32-byte plaintext, a call with a null buffer decrypts and reports 32; the next call with
  // the same input copies the kept result without using the key again. Different input is
  // decrypted afresh.
  if (!hasDecrypted_ || input != decryptedInput_) {
    CK_RV rv = decrypt_->Decrypt(data, size, &decrypted_);
    if (rv != CKR_OK) {
      EndDecryptLocked();
      return rv;
    }
    decryptedInput_ = std::move(input);
    hasDecrypted_ = true;
  }
  const CK_ULONG needed = static_cast<CK_ULONG>(decrypted_.size());
  if (!plaintext) {
    *plaintextSize = needed;
    return CKR_OK;
  }
  if (*plaintextSize < needed) {
    *plaintextSize = needed;
    return CKR_BUFFER_TOO_SMALL;
  }
  if (needed) std::memcpy(plaintext, decrypted_.data(), needed);
  *plaintextSize = needed;
  EndDecryptLocked();
  decryptJustEnded_ = true;
  return CKR_OK;
}

CK_RV CSoftSession::DecryptFinal(CK_BYTE* lastPart, CK_ULONG* lastPartSize) {
  (void)lastPart;  // single-block mechanisms never hold a last part back
  CStdMutexLock lock(mutex_);
  if (!decrypt_ && !decryptJustEnded_) return CKR_OPERATION_NOT_INITIALIZED;
  // The allowance works once: after a completed Decrypt, the first DecryptFinal returns CKR_OK
  // with size 0 and a second returns CKR_OPERATION_NOT_INITIALIZED.
  decryptJustEnded_ = false;
  EndDecryptLocked();
  // Tested last, so a null size pointer still ends the operation.
  if (!lastPartSize) return CKR_ARGUMENTS_BAD;
  *lastPartSize = 0;
  return CKR_OK;
}

}  // namespace qzr::softtoken
