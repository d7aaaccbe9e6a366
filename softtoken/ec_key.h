// An elliptic-curve private key held by libgcrypt, with its public point. Immutable once
// made, so sessions on several threads sign with one key at once without a lock.
#pragma once

#include <gcrypt.h>

#include <memory>

#include "cryptoki/pkcs11_types.h"
#include "softtoken/ec_curve.h"
#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

class CEcKey {
 public:
  using Ptr = std::shared_ptr<const CEcKey>;

  // CKR_OK with a new key on the curve; CKR_FUNCTION_FAILED when libgcrypt fails.
  static CK_RV Generate(const EcCurve& curve, Ptr* key);
  // The private value d (big-endian, leading zeros allowed) and the uncompressed point
  // 04 || X || Y. CKR_ATTRIBUTE_VALUE_INVALID when they do not make a key of the curve.
  static CK_RV FromComponents(const EcCurve& curve, const SecureBytes& privateValue,
                              const SecureBytes& point, Ptr* key);

  ~CEcKey();
  CEcKey(const CEcKey&) = delete;  // owns a libgcrypt object
  CEcKey& operator=(const CEcKey&) = delete;

  const EcCurve& Curve() const { return *curve_; }
  const SecureBytes& Point() const { return point_; }
  // d in exactly Curve().bytes bytes.
  const SecureBytes& PrivateValue() const { return privateValue_; }
  size_t SignatureSize() const { return 2 * curve_->bytes; }

  // r || s, each Curve().bytes long, of the data taken as the hash: as ECDSA does, only
  // its leftmost bits up to the order's length count. False when libgcrypt refuses.
  bool Sign(const uint8_t* data, size_t size, SecureBytes* signature) const;

 private:
  explicit CEcKey(const EcCurve& curve) : curve_(&curve) {}

  const EcCurve* curve_;
  gcry_sexp_t key_ = nullptr;
  SecureBytes point_;
  SecureBytes privateValue_;
};

}  // namespace qzr::softtoken
