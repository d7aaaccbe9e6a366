/*
 * Reads a key's public half from the provider and turns it into the output forms. The key's
 * algorithm name selects the blob type, and the parsed blob is then checked against that same
 * name, so what callers get agrees with what the key says it is.
 */
#include "tools/ksptool/key_export.h"

#include "tools/ksptool/pem_armor.h"
#include "tools/ksptool/tool_failure.h"

const EcdsaCurve* KeyCurve(const CKspClientKey& key) {
  WString name;
  // A property that is refused or is not proper text also gives null, so such a key is treated as
  // RSA from here on.
  return key.GetTextProperty(QZR_W("Algorithm Name"), &name) ? FindEcdsaCurveByAlgorithmName(name.c_str())
                                                             : nullptr;
}

const WCHAR* PublicBlobType(const CKspClientKey& key) {
  return KeyCurve(key) ? QZR_W("ECCPUBLICBLOB") : QZR_W("RSAPUBLICBLOB");
}

CPublicKey ExportedPublicKey(const CKspClientKey& key, Bytes* exported) {
  const EcdsaCurve* curve = KeyCurve(key);
  const bool ec = curve != nullptr;
  const Bytes blob = key.ExportPublicBlob(ec ? QZR_W("ECCPUBLICBLOB") : QZR_W("RSAPUBLICBLOB"));
  CPublicKey publicKey;
  // The order matters: Ec() is read only once the blob is known to be elliptic-curve like the key.
  // Curves are compared by address, so the parser and KeyCurve must hand out the same EcdsaCurve
  // objects. A P-256 key answered with a P-384 blob fails here.
  if (!CPublicKey::FromBlob(blob, &publicKey) || publicKey.IsEc() != ec ||
      (ec && &publicKey.Ec().Curve() != curve)) {
    FailCheck("the provider's " + std::string(ec ? "ECCPUBLICBLOB" : "RSAPUBLICBLOB") + " for \"" +
              key.NameText() + "\" (" + std::to_string(blob.size()) + " bytes) is not a well-formed " +
              (ec ? "ECDSA public-key blob of the key's curve" : "RSA public-key blob"));
  }
  // Set only after the checks, so a failure leaves the caller's bytes as they were.
  if (exported) *exported = blob;
  return publicKey;
}

CRsaPublicKey ExportedRsaPublicKey(const CKspClientKey& key, const std::string& what) {
  const CPublicKey publicKey = ExportedPublicKey(key);
  if (publicKey.IsEc()) {
    FailUsage("\"" + key.NameText() + "\" is an ECDSA key (" + publicKey.Ec().Curve().displayName +
              "); only RSA keys " + what);
  }
  return publicKey.Rsa();
}

PublicKeyFormat ParsePublicKeyFormat(const std::string& name) {
  if (name == "blob") return PublicKeyFormat::kBlob;
  if (name == "der") return PublicKeyFormat::kDer;
  if (name == "pem") return PublicKeyFormat::kPem;
  FailUsage("unknown format \"" + name + "\"; use blob, der or pem");
}

Bytes EncodePublicKey(const CPublicKey& key, const Bytes& blob, PublicKeyFormat format) {
  switch (format) {
    case PublicKeyFormat::kBlob: return blob;
    case PublicKeyFormat::kDer: return key.ToSubjectPublicKeyInfo();
    case PublicKeyFormat::kPem: return BytesOf(EncodePem("PUBLIC KEY", key.ToSubjectPublicKeyInfo()));
  }
  // Reached only by a value that is none of the enumerators.
  return Bytes();
}
