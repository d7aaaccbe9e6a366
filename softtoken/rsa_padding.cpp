/*
 * Builds the blocks that are signed and takes apart the ones that were decrypted. The decoders
 * gather every defect in one byte of mask bits, which the helpers at the top produce, and look at
 * it only after the separator search is over. OAEP and PSS both stretch a seed with Mgf1 and XOR
 * the result over their data.
 */
#include "softtoken/rsa_padding.h"

#include "softtoken/crypto_support.h"

namespace qzr::softtoken {

namespace {

// 0xFF when value is 0, else 0, without a branch on value.
uint8_t ZeroMask(uint8_t value) {
  // For 0 the subtraction wraps to 0xFFFFFFFF, and the shift leaves FF in the low byte; for 1 to
  // 255 the difference is below 256 and the shift leaves 0.
  return static_cast<uint8_t>((static_cast<unsigned>(value) - 1u) >> 8);
}

uint8_t EqualMask(uint8_t a, uint8_t b) { return ZeroMask(static_cast<uint8_t>(a ^ b)); }

void XorInto(uint8_t* target, const SecureBytes& mask) {
  for (size_t i = 0; i < mask.size(); ++i) target[i] ^= mask[i];
}

// Finds the 01 (OAEP) or 00 (PKCS #1) separator in constant time over the whole span.
// Returns the index after it, or 0 when none was found.
size_t FindSeparator(const uint8_t* data, size_t size, size_t start, uint8_t separator,
                     uint8_t* badPadding) {
  size_t found = 0;
  uint8_t seen = 0;
  for (size_t i = start; i < size; ++i) {
    // Masking with ~seen lets only the first separator count; the same value further on belongs to
    // the message.
    uint8_t isSeparator = EqualMask(data[i], separator) & static_cast<uint8_t>(~seen);
    for (size_t bit = 0; bit < sizeof(size_t); ++bit) {
      // found = isSeparator ? i + 1 : found, byte by byte of the index.
      size_t byteMask = static_cast<size_t>(isSeparator) << (8 * bit);
      found = (found & ~byteMask) | ((i + 1) & byteMask);
    }
    seen |= isSeparator;
    if (separator == 0x01) {
      // Before the separator OAEP allows only zero bytes.
      *badPadding |= static_cast<uint8_t>(~seen) & static_cast<uint8_t>(~ZeroMask(data[i])) &
                     static_cast<uint8_t>(~isSeparator);
    }
  }
  *badPadding |= static_cast<uint8_t>(~seen);
  return found;
}

}  // namespace

// Hashes the seed with a four-byte big-endian counter behind it until enough bytes are there, then
// cuts the surplus: 48 bytes from a 32-byte digest take two rounds. A digest with no output would
// never end the loop, so both callers refuse a zero length.
SecureBytes Mgf1(const uint8_t* seed, size_t seedSize, size_t size, int digest) {
  SecureBytes mask;
  SecureBytes input(seed, seed + seedSize);
  input.resize(seedSize + 4);
  for (uint32_t counter = 0; mask.size() < size; ++counter) {
    input[seedSize] = static_cast<uint8_t>(counter >> 24);
    input[seedSize + 1] = static_cast<uint8_t>(counter >> 16);
    input[seedSize + 2] = static_cast<uint8_t>(counter >> 8);
    input[seedSize + 3] = static_cast<uint8_t>(counter);
    SecureBytes chunk = Digest(digest, input.data(), input.size());
    mask.insert(mask.end(), chunk.begin(), chunk.end());
  }
  mask.resize(size);
  return mask;
}

bool EncodePkcs1Signature(const uint8_t* data, size_t size, size_t blockSize,
                          SecureBytes* block) {
  // The eleven bytes are 00 01, eight of FF and the closing 00, so a 256-byte block takes at most
  // 245 bytes.
  if (blockSize < 11 || size > blockSize - 11) return false;
  block->assign(blockSize, 0xFF);
  (*block)[0] = 0x00;
  (*block)[1] = 0x01;
  (*block)[blockSize - size - 1] = 0x00;
  for (size_t i = 0; i < size; ++i) (*block)[blockSize - size + i] = data[i];
  return true;
}

bool DecodePkcs1Encryption(const SecureBytes& block, SecureBytes* message) {
  if (block.size() < 11) return false;
  uint8_t bad = static_cast<uint8_t>(~ZeroMask(block[0])) |
                static_cast<uint8_t>(~EqualMask(block[1], 0x02));
  // With two header bytes and eight of padding, the earliest valid separator is at index 10 and
  // the message at 11. A start of 0, for no separator, fails the same test.
  size_t start = FindSeparator(block.data(), block.size(), 2, 0x00, &bad);
  // At least eight non-zero padding bytes.
  if (start < 11) bad = 0xFF;
  if (bad) return false;
  message->assign(block.begin() + static_cast<ptrdiff_t>(start), block.end());
  return true;
}

bool DecodeOaep(const SecureBytes& block, int digest, int maskDigest,
                const SecureBytes& label, SecureBytes* message) {
  const size_t hashSize = DigestLength(digest);
  const size_t size = block.size();
  if (hashSize == 0 || DigestLength(maskDigest) == 0 || size < 2 * hashSize + 2) return false;
  SecureBytes work(block);
  uint8_t* seed = work.data() + 1;
  uint8_t* db = work.data() + 1 + hashSize;
  const size_t dbSize = size - hashSize - 1;
  // The seed has to be unmasked first, because the mask over the data part is made from the clear
  // seed. In a 256-byte block with a 32-byte hash, the seed is bytes 1 to 32 and the data part the
  // last 223.
  XorInto(seed, Mgf1(db, dbSize, hashSize, maskDigest));
  XorInto(db, Mgf1(seed, hashSize, dbSize, maskDigest));

  SecureBytes labelHash = Digest(digest, label.data(), label.size());
  uint8_t bad = static_cast<uint8_t>(~ZeroMask(work[0]));
  for (size_t i = 0; i < hashSize; ++i) {
    bad |= static_cast<uint8_t>(~EqualMask(db[i], labelHash[i]));
  }
  size_t start = FindSeparator(db, dbSize, hashSize, 0x01, &bad);
  if (bad) return false;
  message->assign(db + start, db + dbSize);
  return true;
}

bool EncodePss(const uint8_t* hash, size_t hashSize, unsigned modulusBits, size_t blockSize,
               int digest, int maskDigest, size_t saltSize, SecureBytes* block) {
  if (modulusBits < 2 || DigestLength(digest) != hashSize || DigestLength(maskDigest) == 0) {
    return false;
  }
  const size_t encodedBits = modulusBits - 1;
  // One bit fewer than the modulus keeps the encoded number below it. 2048 bits give 256 bytes;
  // 2049 bits also give 256, in a 257-byte block with one zero in front.
  const size_t encodedSize = (encodedBits + 7) / 8;
  if (encodedSize > blockSize || encodedSize < hashSize + saltSize + 2) return false;

  SecureBytes salt(saltSize);
  if (saltSize) RandomBytes(salt.data(), saltSize);
  SecureBytes prefixed(8, 0);
  prefixed.insert(prefixed.end(), hash, hash + hashSize);
  prefixed.insert(prefixed.end(), salt.begin(), salt.end());
  SecureBytes h = Digest(digest, prefixed.data(), prefixed.size());

  const size_t dbSize = encodedSize - hashSize - 1;
  SecureBytes db(dbSize - saltSize - 1, 0);
  db.push_back(0x01);
  db.insert(db.end(), salt.begin(), salt.end());
  XorInto(db.data(), Mgf1(h.data(), h.size(), dbSize, maskDigest));
  // Clears the bits above encodedBits: for a 2048-bit modulus 2048 - 2047 = 1, so the mask is
  // 0x7F.
  db[0] &= static_cast<uint8_t>(0xFF >> (8 * encodedSize - encodedBits));

  block->assign(blockSize - encodedSize, 0);
  block->insert(block->end(), db.begin(), db.end());
  block->insert(block->end(), h.begin(), h.end());
  block->push_back(0xBC);
  return true;
}

}  // namespace qzr::softtoken
