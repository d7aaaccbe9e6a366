#include "tools/ksptool/encryption.h"

#include "tools/ksptool/rsa_padding.h"
#include "tools/ksptool/tool_failure.h"

std::string EncryptionPadding::Describe() const {
  if (!oaepHash) return "PKCS #1 v1.5";
  std::string text = std::string("OAEP ") + oaepHash->name + ", MGF1 " + maskHash->name;
  if (!label.empty()) text += ", label \"" + TextOf(label) + "\"";
  return text;
}

EncryptionPadding OaepPadding(const DigestAlgorithm& hash, const std::string& label) {
  EncryptionPadding padding;
  padding.oaepHash = &hash;
  padding.maskHash = FindDigest("sha1");
  padding.label = BytesOf(label);
  return padding;
}

EncryptionPadding PaddingFromCommandLine(const CCommandLine& line) {
  if (!line.Has("oaep")) {
    if (line.Has("label") || line.Has("mgf1")) FailUsage("--label and --mgf1 need --oaep HASH");
    return EncryptionPadding();
  }
  EncryptionPadding padding = OaepPadding(DigestNamed(line.Value("oaep")), line.Value("label"));
  if (line.Has("mgf1")) padding.maskHash = &DigestNamed(line.Value("mgf1"));
  return padding;
}

Bytes EncryptForKey(const CRsaPublicKey& key, const EncryptionPadding& padding, const Bytes& plaintext) {
  const size_t k = key.ModulusBytes();
  const Bytes block = padding.oaepHash
                          ? EncodeOaep(plaintext, k, *padding.oaepHash, *padding.maskHash, padding.label)
                          : EncodePkcs1Encryption(plaintext, k);
  return key.Encrypt(block);
}

Bytes DecryptWithKey(const CKspClientKey& key, const EncryptionPadding& padding, const Bytes& ciphertext) {
  if (!padding.oaepHash) return key.Decrypt(ciphertext, nullptr, NCRYPT_PAD_PKCS1_FLAG);
  // The provider hands the token MGF1 with SHA-1 whatever is asked; another mask hash
  // cannot be passed through CNG's padding information.
  if (padding.maskHash != FindDigest("sha1")) {
    FailUsage("--mgf1 applies to encrypt only: the provider always decrypts with MGF1 SHA-1");
  }
  BCRYPT_OAEP_PADDING_INFO info{};
  info.pszAlgId = padding.oaepHash->cngName;
  info.pbLabel = padding.label.empty() ? nullptr : const_cast<PUCHAR>(padding.label.data());
  info.cbLabel = static_cast<ULONG>(padding.label.size());
  return key.Decrypt(ciphertext, &info, NCRYPT_PAD_OAEP_FLAG);
}
