#include "encoding/pss_encoding.h"

#include <cstring>

#include "encoding/platform_digest.h"

namespace {

// SHA-512's, the longest digest of the algorithms offered.
constexpr uint32_t kMaxDigestLength = 64;

uint32_t EncodedLength(uint32_t modulusBits) { return (modulusBits - 1 + 7) / 8; }

// dbMask = MGF1(seed), XORed into the masked part as it is made, a digest at a time.
bool ApplyMgf1(const CPlatformDigest& digest, const uint8_t* seed, uint32_t seedLength,
               uint8_t* target, uint32_t targetLength) {
  uint8_t mask[kMaxDigestLength];
  uint32_t done = 0;
  for (uint32_t counter = 0; done < targetLength; ++counter) {
    const uint8_t counterBytes[4] = {
        static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
        static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
    if (!digest.Compute({{seed, seedLength}, {counterBytes, 4}}, mask, seedLength)) return false;
    const uint32_t take = targetLength - done < seedLength ? targetLength - done : seedLength;
    for (uint32_t i = 0; i < take; ++i) target[done + i] ^= mask[i];
    done += take;
  }
  return true;
}

}  // namespace

bool PssSaltFits(uint32_t saltLength, uint32_t hashLength, uint32_t modulusBits) {
  if (modulusBits < 2) return false;
  const uint64_t needed = uint64_t{hashLength} + saltLength + 2;
  return needed <= EncodedLength(modulusBits);
}

SECURITY_STATUS EncodePss(const CSecureBuffer& hash, const WCHAR* algorithm,
                          uint32_t saltLength, uint32_t modulusBits, CSecureBuffer& block) {
  const uint32_t hashLength = hash.GetLength();
  if (hashLength == 0 || hashLength > kMaxDigestLength ||
      !PssSaltFits(saltLength, hashLength, modulusBits)) {
    return NTE_INVALID_PARAMETER;
  }
  const CPlatformDigest digest(algorithm);
  if (!digest.IsOpen()) return NTE_FAIL;

  CSecureBuffer salt;
  if (saltLength != 0) {
    uint8_t* bytes = salt.SetLength(saltLength);
    if (bytes == nullptr) return NTE_NO_MEMORY;
    if (BCryptGenRandom(nullptr, bytes, saltLength, BCRYPT_USE_SYSTEM_PREFERRED_RNG) !=
        STATUS_SUCCESS) {
      return NTE_FAIL;
    }
  }
  // H = Hash(eight zero bytes || mHash || salt)
  static const uint8_t kZeros[8] = {};
  uint8_t h[kMaxDigestLength];
  if (!digest.Compute({{kZeros, 8}, {hash.GetData(), hashLength}, {salt.GetData(), saltLength}},
                      h, hashLength)) {
    return NTE_FAIL;
  }

  const uint32_t modulusLength = (modulusBits + 7) / 8;
  const uint32_t encodedLength = EncodedLength(modulusBits);
  CSecureBuffer made;
  uint8_t* out = made.SetLength(modulusLength);
  if (out == nullptr) return NTE_NO_MEMORY;
  std::memset(out, 0, modulusLength);
  // EM = maskedDB || H || 0xBC, where DB = PS (zeros) || 0x01 || salt. EM has
  // modulusBits - 1 bits: a modulus of 8n + 1 bits leaves a zero byte in front of it.
  uint8_t* em = out + (modulusLength - encodedLength);
  const uint32_t dbLength = encodedLength - hashLength - 1;
  em[dbLength - saltLength - 1] = 0x01;
  if (saltLength != 0) std::memcpy(em + dbLength - saltLength, salt.GetData(), saltLength);
  if (!ApplyMgf1(digest, h, hashLength, em, dbLength)) return NTE_FAIL;
  // Only the low emBits = modulusBits - 1 bits of EM may be set.
  const uint32_t unusedBits = 8 * encodedLength - (modulusBits - 1);
  em[0] &= static_cast<uint8_t>(0xFF >> unusedBits);
  std::memcpy(em + dbLength, h, hashLength);
  em[encodedLength - 1] = 0xBC;
  block = made;
  return ERROR_SUCCESS;
}
