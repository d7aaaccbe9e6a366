/*
 * Turns the padding options into one EncryptionPadding and applies it in both directions.
 * Encryption pads the block here and then runs the public-key operation, while decryption passes
 * the padding's parameters along with the ciphertext to the key.
 */
#include "tools/ksptool/encryption.h"

#include "tools/ksptool/rsa_padding.h"
#include "tools/ksptool/tool_failure.h"

std::string EncryptionPadding::Describe() const {
  if (!oaepHash) return "PKCS #1 v1.5";
  std::string text = std::string("OAEP ") + oaepHash->name;
  if (!label.empty()) text += ", label \"" + TextOf(label) + "\"";
  return text;
}

EncryptionPadding OaepPadding(const DigestAlgorithm& hash, const std::string& label) {
  EncryptionPadding padding;
  // Only the address is kept, so the digest must outlive the padding.
  padding.oaepHash = &hash;
  padding.label = BytesOf(label);
  return padding;
}

EncryptionPadding PaddingFromCommandLine(const CCommandLine& line) {
  if (!line.Has("oaep")) {
    // PKCS #1 v1.5 has no label, so the option would otherwise be dropped without a word.
    if (line.Has("label")) FailUsage("--label needs --oaep HASH");
    return EncryptionPadding();
  }
  return OaepPadding(DigestNamed(line.Value("oaep")), line.Value("label"));
}

Bytes EncryptForKey(const CRsaPublicKey& key, const EncryptionPadding& padding, const Bytes& plaintext) {
  const size_t k = key.ModulusBytes();
  // The digest goes in twice, for OAEP itself and for its mask.
  const Bytes block = padding.oaepHash
                          ? EncodeOaep(plaintext, k, *padding.oaepHash, *padding.oaepHash, padding.label)
                          : EncodePkcs1Encryption(plaintext, k);
  return key.Encrypt(block);
}

Bytes DecryptWithKey(const CKspClientKey& key, const EncryptionPadding& padding, const Bytes& ciphertext) {
  if (!padding.oaepHash) return key.Decrypt(ciphertext, nullptr, NCRYPT_PAD_PKCS1_FLAG);
  BCRYPT_OAEP_PADDING_INFO info{};
  info.pszAlgId = padding.oaepHash->cngName;
  // CNG's field is not const, hence the cast. The structure borrows the label's bytes, so the
  // padding must live until Decrypt returns.
  info.pbLabel = padding.label.empty() ? nullptr : const_cast<PUCHAR>(padding.label.data());
  info.cbLabel = static_cast<ULONG>(padding.label.size());
  return key.Decrypt(ciphertext, &info, NCRYPT_PAD_OAEP_FLAG);
}
