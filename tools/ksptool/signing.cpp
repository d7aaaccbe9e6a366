/*
 * Every signature goes through CKspClientKey::SignHash, and the signing functions differ just in
 * the padding information and flag they hand it. The checking functions need no more than the
 * public key. HashToSign yields the value that both sides work on, and SignStructure chains
 * hashing, signing, checking and encoding for one structure.
 */
#include "tools/ksptool/signing.h"

#include "tools/ksptool/ecdsa_signature.h"
#include "tools/ksptool/gcrypt_support.h"
#include "tools/ksptool/tool_failure.h"

Bytes SignHashValue(const CKspClientKey& key, const DigestAlgorithm* digest, const Bytes& hash) {
  BCRYPT_PKCS1_PADDING_INFO padding{};
  padding.pszAlgId = digest ? digest->cngName : nullptr;
  return key.SignHash(&padding, hash, BCRYPT_PAD_PKCS1);
}

bool VerifyHashValue(const CRsaPublicKey& key, const DigestAlgorithm* digest, const Bytes& hash,
                     const Bytes& signature) {
  // When signing, the provider builds the DigestInfo from pszAlgId, so the check has to build the
  // same block here. Without a digest the bare value is compared.
  return key.VerifyPkcs1(digest ? EncodeDigestInfo(*digest, hash) : hash, signature);
}

Bytes SignHashValuePss(const CKspClientKey& key, const DigestAlgorithm& digest, const Bytes& hash,
                       uint32_t saltLength) {
  BCRYPT_PSS_PADDING_INFO padding{digest.cngName, saltLength};
  return key.SignHash(&padding, hash, BCRYPT_PAD_PSS);
}

bool VerifyHashValuePss(const CRsaPublicKey& key, const DigestAlgorithm& digest, const Bytes& hash,
                        uint32_t saltLength, const Bytes& signature) {
  return VerifyPssWithGcrypt(key.Modulus(), key.Exponent(), digest.gcryptAlgorithm, hash,
                             saltLength, signature);
}

Bytes SignHashValueEcdsa(const CKspClientKey& key, const Bytes& hash) {
  return key.SignHash(nullptr, hash, 0);
}

const DigestAlgorithm& DefaultDigestFor(const CPublicKey& key) {
  return key.IsEc() ? DefaultDigest(key.Ec().Curve()) : *FindDigest("sha256");
}

Bytes SignStructure(const CKspClientKey& key, const CPublicKey& publicKey,
                    const DigestAlgorithm& digest, const Bytes& tbs, const std::string& what) {
  const Bytes hash = ComputeDigest(digest, tbs);
  const Bytes signature = publicKey.IsEc() ? SignHashValueEcdsa(key, hash) : SignHashValue(key, &digest, hash);
  // Both branches check the signature as the provider returned it, which for ECDSA is r || s; the
  // DER form is made only after the check has passed.
  const bool valid = publicKey.IsEc() ? publicKey.Ec().Verify(digest, hash, signature)
                                      : VerifyHashValue(publicKey.Rsa(), &digest, hash, signature);
  if (!valid) {
    FailCheck("the signature the provider made over the " + what +
              " does not verify with the key's public key");
  }
  return publicKey.IsEc() ? EcdsaSignatureToDer(signature) : signature;
}

Bytes HashToSign(const DigestAlgorithm* digest, const Bytes& file, bool raw) {
  if (!raw) {
    if (!digest) FailUsage("--hash none needs --raw: the file must then hold the value to sign");
    return ComputeDigest(*digest, file);
  }
  // A SHA-256 digest wants exactly 32 bytes, so a file of 33, say a hash with a newline after it,
  // is refused.
  if (digest && file.size() != digest->length) {
    FailUsage("with --raw the file must hold a " + std::string(digest->name) + " hash of " +
              std::to_string(digest->length) + " bytes, not " + std::to_string(file.size()));
  }
  // This matters for --hash none, where no digest length has been compared.
  if (file.empty()) FailUsage("with --raw the file must not be empty");
  return file;
}
