// One object on a token: its attributes and, for a private key, the key itself.
// Objects never change once made, so a session reads one without holding a lock.
#pragma once

#include <memory>

#include "cryptoki/pkcs11_types.h"
#include "softtoken/attributes.h"
#include "softtoken/key_material.h"

namespace qzr::softtoken {

class CSoftObject {
 public:
  using Ptr = std::shared_ptr<const CSoftObject>;

  // Handles are unique in the process and never reused.
  static CK_OBJECT_HANDLE NextHandle();

  // ownerSession: 0 for a token object, else the session whose end destroys it. uid
  // names the object across processes in state files; 0 draws a new one.
  CSoftObject(CK_OBJECT_HANDLE handle, AttributeMap attributes, KeyMaterial key,
              CK_SESSION_HANDLE ownerSession, uint64_t uid = 0);

  CK_OBJECT_HANDLE Handle() const { return handle_; }
  uint64_t Uid() const { return uid_; }
  CK_SESSION_HANDLE OwnerSession() const { return ownerSession_; }
  const AttributeMap& Attributes() const { return attributes_; }
  const KeyMaterial& Key() const { return key_; }

  // CK_UNAVAILABLE_INFORMATION when the class is missing or malformed.
  CK_OBJECT_CLASS Class() const;
  bool IsTokenObject() const { return Flag(CKA_TOKEN, false); }
  bool IsPrivate() const;
  bool IsPrivateKey() const { return Class() == CKO_PRIVATE_KEY; }
  // A boolean attribute, fallback when it is absent or malformed.
  bool Flag(CK_ATTRIBUTE_TYPE type, bool fallback) const;
  const SecureBytes* Find(CK_ATTRIBUTE_TYPE type) const;

  // Every attribute of the template present with exactly that value.
  bool Matches(const CK_ATTRIBUTE* attributes, CK_ULONG count) const;
  // One attribute of C_GetAttributeValue, as PKCS #11 fills it; the result is CKR_OK or
  // the error this attribute contributes.
  CK_RV Read(CK_ATTRIBUTE* attribute) const;

 private:
  CK_OBJECT_HANDLE handle_;
  AttributeMap attributes_;
  KeyMaterial key_;
  CK_SESSION_HANDLE ownerSession_;
  uint64_t uid_;
};

}  // namespace qzr::softtoken
