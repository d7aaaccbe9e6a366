// A user PIN kept only as a salted PBKDF2 digest, so neither memory nor the state file
// ever holds it in clear.
#pragma once

#include <cstddef>
#include <cstdint>

#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

class CPinVerifier {
 public:
  // Work factor of PINs written to files; one login costs tens of milliseconds.
  static constexpr unsigned kStoredIterations = 100000;
  // Tokens in memory never leave the process: a light factor keeps tests quick.
  static constexpr unsigned kMemoryIterations = 1000;

  CPinVerifier() = default;
  static CPinVerifier Make(const uint8_t* pin, size_t size, unsigned iterations);
  static CPinVerifier FromStored(SecureBytes salt, SecureBytes digest, unsigned iterations);

  bool IsSet() const { return !digest_.empty(); }
  bool Matches(const uint8_t* pin, size_t size) const;

  const SecureBytes& Salt() const { return salt_; }
  const SecureBytes& DigestValue() const { return digest_; }
  unsigned Iterations() const { return iterations_; }

 private:
  static SecureBytes Derive(const uint8_t* pin, size_t size, const SecureBytes& salt,
                            unsigned iterations);

  SecureBytes salt_;
  SecureBytes digest_;
  unsigned iterations_ = 0;
};

}  // namespace qzr::softtoken
