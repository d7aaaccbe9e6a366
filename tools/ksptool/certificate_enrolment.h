// Certificate enrolment in miniature: a self-signed certificate whose signature the key
// on the token makes through SignHash, and storing a certificate for a key through the
// "SmartCardKeyCertificate" property.
#pragma once

#include <string>

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/digest_algorithm.h"
#include "tools/ksptool/ksp_client_key.h"
#include "tools/ksptool/x509_certificate.h"

struct SelfSignRequest {
  std::string subject;  // "CN=...,O=..."
  uint32_t days = 365;
  const DigestAlgorithm* digest = nullptr;  // null: SHA-256
};

// The certificate's signature is checked with the exported key before it is handed back.
CX509Certificate SelfSignCertificate(const CKspClientKey& key, const SelfSignRequest& request);

// Refuses (kExitCheckFailed) a certificate for another public key than the key's own.
void StoreCertificate(const CKspClientKey& key, const CX509Certificate& certificate);
