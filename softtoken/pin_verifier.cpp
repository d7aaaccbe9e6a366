/*
 * Derives a PBKDF2-SHA256 digest from a PIN and compares it with a kept one. Make draws a fresh
 * salt, FromStored takes back saved parts, and Matches repeats the derivation with the same salt
 * and iteration count, so the three values must stay together. A failed derivation yields an empty
 * digest, which IsSet reports as no PIN and Matches refuses.
 */
#include "softtoken/pin_verifier.h"

#include <gcrypt.h>

#include <utility>

#include "softtoken/crypto_support.h"

namespace qzr::softtoken {

namespace {
constexpr size_t kSaltSize = 16;
constexpr size_t kDigestSize = 32;
}  // namespace

CPinVerifier CPinVerifier::Make(const uint8_t* pin, size_t size, unsigned iterations) {
  CPinVerifier verifier;
  verifier.salt_.resize(kSaltSize);
  RandomBytes(verifier.salt_.data(), verifier.salt_.size());
  verifier.iterations_ = iterations;
  verifier.digest_ = Derive(pin, size, verifier.salt_, iterations);
  return verifier;
}

CPinVerifier CPinVerifier::FromStored(SecureBytes salt, SecureBytes digest,
                                      unsigned iterations) {
  CPinVerifier verifier;
  verifier.salt_ = std::move(salt);
  verifier.digest_ = std::move(digest);
  verifier.iterations_ = iterations;
  return verifier;
}

bool CPinVerifier::Matches(const uint8_t* pin, size_t size) const {
  if (!IsSet() || iterations_ == 0) return false;
  SecureBytes candidate = Derive(pin, size, salt_, iterations_);
  // Catches a failed derivation, which comes back empty, and keeps the loop within both buffers.
  if (candidate.size() != digest_.size()) return false;
  uint8_t difference = 0;
  // Differences are gathered without an early exit, so the time taken does not show how many
  // leading bytes agreed.
  for (size_t i = 0; i < candidate.size(); ++i) difference |= candidate[i] ^ digest_[i];
  return difference == 0;
}

SecureBytes CPinVerifier::Derive(const uint8_t* pin, size_t size, const SecureBytes& salt,
                                 unsigned iterations) {
  EnsureCryptoReady();
  SecureBytes digest(kDigestSize);
  // libgcrypt refuses an empty passphrase; an empty PIN still gets a digest of its own.
  static const uint8_t kEmpty[1] = {0};
  const uint8_t* input = size ? pin : kEmpty;
  size_t inputSize = size ? size : 1;
  if (gcry_kdf_derive(input, inputSize, GCRY_KDF_PBKDF2, GCRY_MD_SHA256, salt.data(),
                      salt.size(), iterations, digest.size(), digest.data()) != 0) {
    return SecureBytes();
  }
  return digest;
}

}  // namespace qzr::softtoken
