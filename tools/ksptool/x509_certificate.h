// An X.509 certificate as given to set-cert or made by self-sign: its DER checked for
// the shape of a certificate, and the fields the tool shows or compares.
#pragma once

#include <string>

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/public_key.h"

class CX509Certificate {
 public:
  // False, with the reason, when the DER is not a certificate with an RSA public key or an
  // ECDSA one on P-256, P-384 or P-521.
  static bool Parse(const Bytes& der, CX509Certificate* certificate, std::string* problem);
  // The file as DER or as PEM ("CERTIFICATE"); a damaged file ends the command (kExitFile).
  static CX509Certificate Load(const std::string& path);

  const Bytes& Der() const { return m_der; }
  const Bytes& TbsCertificate() const { return m_tbs; }
  const Bytes& SignatureAlgorithm() const { return m_signatureAlgorithm; }  // the whole element
  const Bytes& Signature() const { return m_signature; }
  const CPublicKey& PublicKey() const { return m_publicKey; }
  std::string SubjectText() const;
  std::string IssuerText() const;

 private:
  Bytes m_der, m_tbs, m_signatureAlgorithm, m_signature, m_subject, m_issuer;
  CPublicKey m_publicKey;
};
