/*
 * Splits a public-key blob into its two big-endian numbers, writing to the key only once the
 * header fields and the total size agree.
 */
#include "tests/operations/rsa_check.h"

namespace {

uint32_t ReadLittleEndian(const Bytes& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

}  // namespace

bool ParseRsaPublicBlob(const Bytes& blob, RsaPublicKey* key) {
  if (blob.size() < 24 || ReadLittleEndian(blob, 0) != 0x31415352) return false;
  const uint32_t exponentLength = ReadLittleEndian(blob, 8);
  const uint32_t modulusLength = ReadLittleEndian(blob, 12);
  if (ReadLittleEndian(blob, 4) != modulusLength * 8) return false;
  if (ReadLittleEndian(blob, 16) != 0 || ReadLittleEndian(blob, 20) != 0) return false;
  // The fit must be exact: a 3-byte exponent and a 2-byte modulus need 24 + 3 + 2 = 29 bytes, and
  // 28 or 30 are refused.
  if (blob.size() != 24u + exponentLength + modulusLength) return false;
  key->exponent.assign(blob.begin() + 24, blob.begin() + 24 + exponentLength);
  key->modulus.assign(blob.begin() + 24 + exponentLength, blob.end());
  return true;
}
