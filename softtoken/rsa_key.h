// An RSA private key held by libgcrypt. Immutable once made, so sessions on several
// threads use one key at once without a lock.
#pragma once

#include <gcrypt.h>

#include <memory>

#include "cryptoki/pkcs11_types.h"
#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

// The integers of an RSA key, big-endian without sign. Prime order and the CRT
// coefficient are the key's business: callers give n, e, d, p and q.
struct RsaComponents {
  SecureBytes modulus;
  SecureBytes publicExponent;
  SecureBytes privateExponent;
  SecureBytes prime1;
  SecureBytes prime2;
};

class CRsaKey {
 public:
  using Ptr = std::shared_ptr<const CRsaKey>;

  // CKR_OK with a new key; CKR_KEY_SIZE_RANGE or CKR_FUNCTION_FAILED otherwise.
  static CK_RV Generate(unsigned bits, unsigned long exponent, Ptr* key);
  // CKR_ATTRIBUTE_VALUE_INVALID when the integers do not make a consistent key.
  static CK_RV FromComponents(const RsaComponents& components, Ptr* key);

  ~CRsaKey();
  CRsaKey(const CRsaKey&) = delete;  // owns a libgcrypt object
  CRsaKey& operator=(const CRsaKey&) = delete;

  const SecureBytes& Modulus() const { return components_.modulus; }
  const SecureBytes& PublicExponent() const { return components_.publicExponent; }
  size_t ModulusBytes() const { return components_.modulus.size(); }
  unsigned ModulusBits() const { return modulusBits_; }
  const RsaComponents& Components() const { return components_; }

  // x^d mod n of a block of exactly ModulusBytes() bytes. False when the block is not
  // below the modulus or libgcrypt refuses.
  bool PrivateOperation(const uint8_t* block, size_t size, SecureBytes* result) const;

 private:
  CRsaKey() = default;
  static CK_RV FromMpis(gcry_mpi_t n, gcry_mpi_t e, gcry_mpi_t d, gcry_mpi_t p, gcry_mpi_t q,
                        Ptr* key);

  gcry_sexp_t key_ = nullptr;
  gcry_mpi_t modulusMpi_ = nullptr;
  RsaComponents components_;
  unsigned modulusBits_ = 0;
};

}  // namespace qzr::softtoken
