#include "tools/ksptool/key_export.h"

#include "tools/ksptool/pem_armor.h"
#include "tools/ksptool/tool_failure.h"

CRsaPublicKey ExportedPublicKey(const CKspClientKey& key) {
  const Bytes blob = key.ExportPublicBlob();
  CRsaPublicKey publicKey;
  if (!CRsaPublicKey::FromBlob(blob, &publicKey)) {
    FailCheck("the provider's RSAPUBLICBLOB for \"" + key.NameText() + "\" (" +
              std::to_string(blob.size()) + " bytes) is not a well-formed RSA public-key blob");
  }
  return publicKey;
}

PublicKeyFormat ParsePublicKeyFormat(const std::string& name) {
  if (name == "blob") return PublicKeyFormat::kBlob;
  if (name == "der") return PublicKeyFormat::kDer;
  if (name == "pem") return PublicKeyFormat::kPem;
  FailUsage("unknown format \"" + name + "\"; use blob, der or pem");
}

Bytes EncodePublicKey(const CRsaPublicKey& key, const Bytes& blob, PublicKeyFormat format) {
  switch (format) {
    case PublicKeyFormat::kBlob: return blob;
    case PublicKeyFormat::kDer: return key.ToSubjectPublicKeyInfo();
    case PublicKeyFormat::kPem: return BytesOf(EncodePem("PUBLIC KEY", key.ToSubjectPublicKeyInfo()));
  }
  return Bytes();
}

bool DecodePublicKeyFile(const Bytes& file, CRsaPublicKey* key) {
  Bytes der;
  if (LooksLikePem(file)) return DecodePem(file, "PUBLIC KEY", &der) && CRsaPublicKey::FromSubjectPublicKeyInfo(der, key);
  return CRsaPublicKey::FromBlob(file, key) || CRsaPublicKey::FromSubjectPublicKeyInfo(file, key);
}
