// A session: its search and its signing and decryption operations. The session's mutex
// serialises calls on one session, key work included; sessions never wait for each other.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "cryptoki/pkcs11_types.h"
#include "softtoken/ecdsa_operation.h"
#include "softtoken/rsa_operation.h"
#include "softtoken/soft_token.h"
#include "sys/std_mutex.h"

namespace qzr::softtoken {

// A signature is made with the key's own kind of operation.
using SignOperation = std::variant<CRsaOperation, CEcdsaOperation>;

class CSoftSession {
 public:
  using Ptr = std::shared_ptr<CSoftSession>;

  CSoftSession(CK_SESSION_HANDLE handle, CK_SLOT_ID slot, CK_FLAGS flags,
               CSoftToken::Ptr token);

  CK_SESSION_HANDLE Handle() const { return handle_; }
  CK_SLOT_ID Slot() const { return slot_; }
  bool IsReadWrite() const { return (flags_ & CKF_RW_SESSION) != 0; }
  const CSoftToken::Ptr& Token() const { return token_; }
  void FillInfo(CK_SESSION_INFO* info) const;

  CK_RV FindInit(const CK_ATTRIBUTE* attributes, CK_ULONG count);
  CK_RV Find(CK_OBJECT_HANDLE* handles, CK_ULONG maxCount, CK_ULONG* count);
  CK_RV FindFinal();

  CK_RV SignInit(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
  CK_RV Sign(const CK_BYTE* data, CK_ULONG size, CK_BYTE* signature, CK_ULONG* signatureSize);

  CK_RV DecryptInit(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
  CK_RV Decrypt(const CK_BYTE* data, CK_ULONG size, CK_BYTE* plaintext,
                CK_ULONG* plaintextSize);
  // Ends an active decryption. Accepted, with nothing to return, right after a
  // single-part decryption has ended, as callers that close every operation expect.
  CK_RV DecryptFinal(CK_BYTE* lastPart, CK_ULONG* lastPartSize);

 private:
  // The checks every start makes, in PKCS #11's order; the key object when they pass.
  CK_RV CheckKeyLocked(OperationKind kind, const CK_MECHANISM* mechanism,
                       CK_OBJECT_HANDLE keyHandle, bool active, CSoftObject::Ptr* key) const
      REQUIRES(mutex_);
  void EndDecryptLocked() REQUIRES(mutex_);

  const CK_SESSION_HANDLE handle_;
  const CK_SLOT_ID slot_;
  const CK_FLAGS flags_;
  const CSoftToken::Ptr token_;

  CStdMutex mutex_;
  bool searching_ GUARDED_BY(mutex_) = false;
  std::vector<CK_OBJECT_HANDLE> found_ GUARDED_BY(mutex_);
  size_t nextFound_ GUARDED_BY(mutex_) = 0;
  std::optional<SignOperation> sign_ GUARDED_BY(mutex_);
  std::optional<CRsaOperation> decrypt_ GUARDED_BY(mutex_);
  // A length query decrypts once; the call that fetches the plaintext reuses it.
  SecureBytes decryptedInput_ GUARDED_BY(mutex_);
  SecureBytes decrypted_ GUARDED_BY(mutex_);
  bool hasDecrypted_ GUARDED_BY(mutex_) = false;
  bool decryptJustEnded_ GUARDED_BY(mutex_) = false;
};

}  // namespace qzr::softtoken
