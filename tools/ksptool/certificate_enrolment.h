// Certificate enrolment in miniature: a self-signed certificate or a PKCS #10 certificate
// request whose signature the key on the token makes through SignHash, and storing and
// reading a key's certificate through the "SmartCardKeyCertificate" property.
#pragma once

#include <string>

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/digest_algorithm.h"
#include "tools/ksptool/ksp_client_key.h"
#include "tools/ksptool/x509_certificate.h"

struct SelfSignRequest {
  std::string subject;  // "CN=...,O=..."
  uint32_t days = 365;
  const DigestAlgorithm* digest = nullptr;  // null: the key's default (DefaultDigestFor)
};

// The certificate's signature is checked with the exported key before it is handed back.
CX509Certificate SelfSignCertificate(const CKspClientKey& key, const SelfSignRequest& request);

// A PKCS #10 CertificationRequest (DER) for the key's public key with that subject and no
// attributes, its signature checked with the exported key before it is handed back.
// A null digest: the key's default (DefaultDigestFor).
Bytes MakeCertificateRequest(const CKspClientKey& key, const std::string& subject,
                             const DigestAlgorithm* digest);

// The certificate the key's token holds for it; false when it holds none. Any other
// refusal ends the command.
bool ReadStoredCertificate(const CKspClientKey& key, Bytes* der);

// Refuses (kExitCheckFailed) a certificate for another public key than the key's own.
void StoreCertificate(const CKspClientKey& key, const CX509Certificate& certificate);
