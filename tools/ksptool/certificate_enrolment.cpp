#include "tools/ksptool/certificate_enrolment.h"

#include <ctime>

#include "tools/ksptool/certificate_builder.h"
#include "tools/ksptool/der_writer.h"
#include "tools/ksptool/distinguished_name.h"
#include "tools/ksptool/key_export.h"
#include "tools/ksptool/key_report.h"
#include "tools/ksptool/signing.h"
#include "tools/ksptool/tool_failure.h"

CX509Certificate SelfSignCertificate(const CKspClientKey& key, const SelfSignRequest& request) {
  if (request.subject.empty()) FailUsage("self-sign needs --subject, for example --subject \"CN=My key\"");
  const DigestAlgorithm& digest = request.digest ? *request.digest : *FindDigest("sha256");
  const Bytes subject = EncodeDistinguishedName(request.subject);
  const CRsaPublicKey publicKey = ExportedPublicKey(key);

  CCertificateBuilder builder(subject, publicKey, digest);
  // A minute's margin for clocks that lag behind this one.
  builder.SetValidity(std::time(nullptr) - 60, request.days);
  builder.SetMayDecrypt((ReadKeyUsage(key) & NCRYPT_ALLOW_DECRYPT_FLAG) != 0);
  const Bytes tbs = builder.BuildTbsCertificate();
  const Bytes hash = ComputeDigest(digest, tbs);
  const Bytes signature = SignHashValue(key, &digest, hash);
  if (!VerifyHashValue(publicKey, &digest, hash, signature)) {
    FailCheck("the signature the provider made over the certificate does not verify with the key's public key");
  }
  CX509Certificate certificate;
  std::string problem;
  if (!CX509Certificate::Parse(builder.Assemble(tbs, signature), &certificate, &problem)) {
    FailInternal("the certificate built for \"" + key.NameText() + "\" does not read back: " + problem);
  }
  return certificate;
}

Bytes MakeCertificateRequest(const CKspClientKey& key, const std::string& subject,
                             const DigestAlgorithm& digest) {
  if (subject.empty()) FailUsage("request needs --subject, for example --subject \"CN=My key\"");
  const CRsaPublicKey publicKey = ExportedPublicKey(key);
  const Bytes info = der::Sequence({
      der::SmallInteger(0),  // version 1
      EncodeDistinguishedName(subject),
      publicKey.ToSubjectPublicKeyInfo(),
      der::Element(0xA0, Bytes()),  // attributes [0] IMPLICIT SET OF, empty
  });
  const Bytes hash = ComputeDigest(digest, info);
  const Bytes signature = SignHashValue(key, &digest, hash);
  if (!VerifyHashValue(publicKey, &digest, hash, signature)) {
    FailCheck("the signature the provider made over the certificate request does not verify with the key's public key");
  }
  return der::Sequence({info, SignatureAlgorithmIdentifier(digest), der::BitString(signature)});
}

bool ReadStoredCertificate(const CKspClientKey& key, Bytes* der) {
  const SECURITY_STATUS status = key.GetProperty(QZR_W("SmartCardKeyCertificate"), der);
  if (status == NTE_NOT_FOUND) return false;
  CheckStatus("reading the certificate (\"SmartCardKeyCertificate\") of the key \"" + key.NameText() + "\"",
              status);
  return true;
}

void StoreCertificate(const CKspClientKey& key, const CX509Certificate& certificate) {
  Bytes blob;
  // A key whose public key only a certificate would give cannot be compared; the token
  // then gets the certificate as it is.
  if (key.TryExportPublicBlob(&blob) == 0) {
    CRsaPublicKey own;
    if (CRsaPublicKey::FromBlob(blob, &own) && !(own == certificate.PublicKey())) {
      FailCheck("the certificate is for another public key than that of the key \"" +
                key.NameText() + "\"; it was not stored");
    }
  }
  const Bytes& der = certificate.Der();
  CheckStatus("storing the certificate (\"SmartCardKeyCertificate\") of the key \"" + key.NameText() + "\"",
              key.SetProperty(QZR_W("SmartCardKeyCertificate"), der.data(),
                              static_cast<DWORD>(der.size()), 0));
}
