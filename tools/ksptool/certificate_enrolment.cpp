/*
 * Connects the DER builders with a key on a token and with the certificate property of that key.
 * Both signing paths export the public key, settle the digest, build the part to be signed, have
 * SignStructure sign it and assemble the result. A self-signed certificate is also parsed again
 * before it is returned. Reading and storing use the same property, so what StoreCertificate
 * writes is what ReadStoredCertificate asks for.
 */
#include "tools/ksptool/certificate_enrolment.h"

#include <ctime>

#include "tools/ksptool/certificate_builder.h"
#include "tools/ksptool/certification_request.h"
#include "tools/ksptool/distinguished_name.h"
#include "tools/ksptool/key_export.h"
#include "tools/ksptool/key_report.h"
#include "tools/ksptool/signing.h"
#include "tools/ksptool/tool_failure.h"

CX509Certificate SelfSignCertificate(const CKspClientKey& key, const SelfSignRequest& request) {
  if (request.subject.empty()) FailUsage("self-sign needs --subject, for example --subject \"CN=My key\"");
  // The subject is encoded before the key is used, so a subject that cannot be encoded costs no
  // signature.
  const Bytes subject = EncodeDistinguishedName(request.subject);
  const CPublicKey publicKey = ExportedPublicKey(key);
  const DigestAlgorithm& digest = request.digest ? *request.digest : DefaultDigestFor(publicKey);

  CCertificateBuilder builder(subject, publicKey, digest);
  // A minute's margin for clocks that lag behind this one.
  builder.SetValidity(std::time(nullptr) - 60, request.days);
  builder.SetMayDecrypt((ReadKeyUsage(key) & NCRYPT_ALLOW_DECRYPT_FLAG) != 0);
  // Kept in a variable because a second call would draw another serial number, and the signature
  // would no longer fit the assembled certificate.
  const Bytes tbs = builder.BuildTbsCertificate();
  const Bytes signature = SignStructure(key, publicKey, digest, tbs, "certificate");
  CX509Certificate certificate;
  std::string problem;
  if (!CX509Certificate::Parse(builder.Assemble(tbs, signature), &certificate, &problem)) {
    FailInternal("the certificate built for \"" + key.NameText() + "\" does not read back: " + problem);
  }
  return certificate;
}

Bytes MakeCertificateRequest(const CKspClientKey& key, const std::string& subject,
                             const DigestAlgorithm* chosenDigest) {
  if (subject.empty()) FailUsage("request needs --subject, for example --subject \"CN=My key\"");
  const CPublicKey publicKey = ExportedPublicKey(key);
  const DigestAlgorithm& digest = chosenDigest ? *chosenDigest : DefaultDigestFor(publicKey);
  const Bytes info = CertificationRequestInfo(EncodeDistinguishedName(subject), publicKey);
  const Bytes signature = SignStructure(key, publicKey, digest, info, "certificate request");
  return AssembleCertificationRequest(info, publicKey, digest, signature);
}

bool ReadStoredCertificate(const CKspClientKey& key, Bytes* der) {
  const SECURITY_STATUS status = key.GetProperty(QZR_W("SmartCardKeyCertificate"), der);
  // A key without a certificate is an ordinary case, so this status is taken out before
  // CheckStatus, which would end the command.
  if (status == NTE_NOT_FOUND) return false;
  CheckStatus("reading the certificate (\"SmartCardKeyCertificate\") of the key \"" + key.NameText() + "\"",
              status);
  return true;
}

void StoreCertificate(const CKspClientKey& key, const CX509Certificate& certificate) {
  Bytes blob;
  // A key whose public key only a certificate would give cannot be compared; the token
  // then gets the certificate as it is.
  if (key.TryExportPublicBlob(PublicBlobType(key), &blob) == 0) {
    CPublicKey own;
    // The comparison relies on FromBlob having filled `own`, hence the order of the two
    // conditions.
    if (CPublicKey::FromBlob(blob, &own) && !(own == certificate.PublicKey())) {
      FailCheck("the certificate is for another public key than that of the key \"" +
                key.NameText() + "\"; it was not stored");
    }
  }
  const Bytes& der = certificate.Der();
  CheckStatus("storing the certificate (\"SmartCardKeyCertificate\") of the key \"" + key.NameText() + "\"",
              key.SetProperty(QZR_W("SmartCardKeyCertificate"), der.data(),
                              static_cast<DWORD>(der.size()), 0));
}
