/*
 * Answers questions about one object's attributes and withholds a private key's secret components
 * from both searching and reading. Class, boolean, search and read queries go through the same map
 * lookup; class and boolean queries turn a missing or malformed value into a stated fallback
 * instead of an error.
 */
#include "softtoken/soft_object.h"

#include "softtoken/crypto_support.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace qzr::softtoken {

// Counting starts at 1 because PKCS #11 reserves 0 as the invalid handle; the atomic lets threads
// draw handles without a lock.
CK_OBJECT_HANDLE CSoftObject::NextHandle() {
  static std::atomic<CK_OBJECT_HANDLE> next{1};
  return next++;
}

CSoftObject::CSoftObject(CK_OBJECT_HANDLE handle, AttributeMap attributes, KeyMaterial key,
                         CK_SESSION_HANDLE ownerSession, uint64_t uid)
    : handle_(handle),
      attributes_(std::move(attributes)),
      key_(std::move(key)),
      ownerSession_(ownerSession),
      uid_(uid) {
  while (uid_ == 0) RandomBytes(&uid_, sizeof(uid_));
}

CK_OBJECT_CLASS CSoftObject::Class() const {
  CK_ULONG value = CK_UNAVAILABLE_INFORMATION;
  const SecureBytes* stored = Find(CKA_CLASS);
  if (!stored || !ReadNumber(*stored, &value)) return CK_UNAVAILABLE_INFORMATION;
  return value;
}

bool CSoftObject::IsPrivate() const {
  // Keys are private unless they say otherwise; other objects public.
  return Flag(CKA_PRIVATE, IsPrivateKey());
}

bool CSoftObject::Flag(CK_ATTRIBUTE_TYPE type, bool fallback) const {
  const SecureBytes* stored = Find(type);
  bool value = fallback;
  if (stored && ReadBoolean(*stored, &value)) return value;
  return fallback;
}

const SecureBytes* CSoftObject::Find(CK_ATTRIBUTE_TYPE type) const {
  auto found = attributes_.find(type);
  return found == attributes_.end() ? nullptr : &found->second;
}

bool CSoftObject::Matches(const CK_ATTRIBUTE* attributes, CK_ULONG count) const {
  for (CK_ULONG i = 0; i < count; ++i) {
    const CK_ATTRIBUTE& wanted = attributes[i];
    // A match would confirm a guessed secret, so a template naming a secret component matches no
    // private key, even with the right value.
    if (IsPrivateKey() && IsPrivateKeyComponent(wanted.type)) return false;
    const SecureBytes* stored = Find(wanted.type);
    if (!stored || stored->size() != wanted.ulValueLen) return false;
    if (wanted.ulValueLen &&
        (!wanted.pValue || std::memcmp(stored->data(), wanted.pValue, wanted.ulValueLen))) {
      return false;
    }
  }
  return true;
}

CK_RV CSoftObject::Read(CK_ATTRIBUTE* attribute) const {
  // Tested before the lookup, so a secret component is reported as sensitive whether or not it is
  // stored.
  if (IsPrivateKey() && IsPrivateKeyComponent(attribute->type)) {
    attribute->ulValueLen = CK_UNAVAILABLE_INFORMATION;
    return CKR_ATTRIBUTE_SENSITIVE;
  }
  const SecureBytes* stored = Find(attribute->type);
  if (!stored) {
    attribute->ulValueLen = CK_UNAVAILABLE_INFORMATION;
    return CKR_ATTRIBUTE_TYPE_INVALID;
  }
  if (!attribute->pValue) {
    attribute->ulValueLen = stored->size();
    return CKR_OK;
  }
  // A short buffer is not told the size it needs: 128 bytes for a 256-byte value yield
  // CK_UNAVAILABLE_INFORMATION, and the caller must ask again with a null pValue.
  if (attribute->ulValueLen < stored->size()) {
    attribute->ulValueLen = CK_UNAVAILABLE_INFORMATION;
    return CKR_BUFFER_TOO_SMALL;
  }
  if (!stored->empty()) std::memcpy(attribute->pValue, stored->data(), stored->size());
  attribute->ulValueLen = stored->size();
  return CKR_OK;
}

}  // namespace qzr::softtoken
