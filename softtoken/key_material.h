// The key behind a private key object: an RSA or an elliptic-curve key, or none for
// objects whose key the token cannot use (other key types, public keys, certificates).
#pragma once

#include <cstddef>
#include <utility>

#include "softtoken/ec_key.h"
#include "softtoken/rsa_key.h"

namespace qzr::softtoken {

struct KeyMaterial {
  // Converting, so that a call site hands over either key as it is, or nullptr for none.
  KeyMaterial() = default;
  KeyMaterial(std::nullptr_t) {}
  KeyMaterial(CRsaKey::Ptr key) : rsa(std::move(key)) {}
  KeyMaterial(CEcKey::Ptr key) : ec(std::move(key)) {}

  explicit operator bool() const { return rsa || ec; }
  // CKK_RSA or CKK_EC for the key held; CK_UNAVAILABLE_INFORMATION for none.
  CK_KEY_TYPE Type() const {
    if (rsa) return CKK_RSA;
    return ec ? CKK_EC : CK_UNAVAILABLE_INFORMATION;
  }

  CRsaKey::Ptr rsa;
  CEcKey::Ptr ec;
};

}  // namespace qzr::softtoken
