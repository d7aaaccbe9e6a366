#include "cryptoki/cryptoki_key_pair.h"

#include "cryptoki/cryptoki_rsa_public_key.h"
#include "encoding/certificate_public_key.h"

CCryptokiKeyPair::CCryptokiKeyPair() = default;

CCryptokiKeyPair::~CCryptokiKeyPair() = default;

const CSecureBuffer& CCryptokiKeyPair::GetLabel() const {
  static const CSecureBuffer kNone;
  return m_objects ? m_objects->label : kNone;
}

void CCryptokiKeyPair::SetCertificate(const CSecureBuffer& certificate) {
  m_certificate.reset(new CSecureBuffer(certificate));
  CreatePublicKeyFromCertificate();
}

void CCryptokiKeyPair::CreatePublicKeyFromCertificate() {
  m_publicKey.reset();
  if (!m_certificate) return;
  CSecureBuffer modulus, exponent;
  if (!ReadCertificatePublicKey(*m_certificate, modulus, exponent)) return;
  m_publicKey.reset(new CCryptokiRSAPublicKey(modulus, exponent));
}
