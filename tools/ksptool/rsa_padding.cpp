/*
 * Builds padded blocks of exactly k bytes, ready for the RSA power operation. Each encoder checks
 * the length first, because the padding sizes are unsigned subtractions that would wrap for a
 * message that is too long.
 */
#include "tools/ksptool/rsa_padding.h"

#include "tools/ksptool/gcrypt_support.h"
#include "tools/ksptool/tool_failure.h"

Bytes EncodeSignatureBlock(const Bytes& t, size_t k) {
  // The 11 bytes are 00 01, at least eight FF and the closing 00. With k = 256 and a 51-byte t,
  // 202 bytes of FF are inserted.
  if (t.size() + 11 > k) FailUsage("the data to sign is too long for the key");
  Bytes block{0x00, 0x01};
  block.insert(block.end(), k - t.size() - 3, 0xFF);
  block.push_back(0x00);
  Append(block, t);
  return block;
}

Bytes EncodePkcs1Encryption(const Bytes& message, size_t k) {
  if (message.size() + 11 > k) {
    FailUsage("the data is too long for PKCS #1 encryption with this key (at most " +
              std::to_string(k >= 11 ? k - 11 : 0) + " bytes)");
  }
  Bytes block{0x00, 0x02};
  // The padding must not contain a zero, since the first zero after it marks where the message
  // begins.
  Append(block, RandomNonZeroBytes(k - message.size() - 3));
  block.push_back(0x00);
  Append(block, message);
  return block;
}

Bytes Mgf1(const DigestAlgorithm& hash, const Bytes& seed, size_t length) {
  Bytes mask;
  for (uint32_t counter = 0; mask.size() < length; ++counter) {
    Bytes input = seed;
    for (int shift = 24; shift >= 0; shift -= 8) input.push_back(static_cast<uint8_t>(counter >> shift));
    Append(mask, ComputeDigest(hash, input));
  }
  mask.resize(length);
  return mask;
}

Bytes EncodeOaep(const Bytes& message, size_t k, const DigestAlgorithm& labelHash,
                 const DigestAlgorithm& maskHash, const Bytes& label) {
  const size_t hLen = labelHash.length;
  // The first test keeps the subtraction in the second from wrapping. With k = 256 and a 32-byte
  // hash, at most 190 bytes fit.
  if (k < 2 * hLen + 2 || message.size() > k - 2 * hLen - 2) {
    FailUsage("the data is too long for OAEP encryption with this key and hash (at most " +
              std::to_string(k >= 2 * hLen + 2 ? k - 2 * hLen - 2 : 0) + " bytes)");
  }
  Bytes dataBlock = ComputeDigest(labelHash, label);
  dataBlock.insert(dataBlock.end(), k - message.size() - 2 * hLen - 2, 0x00);
  dataBlock.push_back(0x01);
  Append(dataBlock, message);
  Bytes seed = RandomBytes(hLen);
  const Bytes dataMask = Mgf1(maskHash, seed, dataBlock.size());
  for (size_t i = 0; i < dataBlock.size(); ++i) dataBlock[i] ^= dataMask[i];
  // The seed is masked with the data block already masked, so the order of these steps matters.
  const Bytes seedMask = Mgf1(maskHash, dataBlock, hLen);
  for (size_t i = 0; i < hLen; ++i) seed[i] ^= seedMask[i];
  Bytes block{0x00};
  Append(block, seed);
  Append(block, dataBlock);
  return block;
}
