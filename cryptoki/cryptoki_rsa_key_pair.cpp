/*
 * Puts together an RSA key pair, either from a private key object or from objects found earlier,
 * and later answers length and algorithm queries from what was stored then. The constructors
 * settle the public key before the length, because SetKeyLength prefers the public modulus and
 * turns to the private key only without one. A public key object is kept only when both its values
 * could be read.
 */
#include "cryptoki/cryptoki_rsa_key_pair.h"

#include "cryptoki/cryptoki_rsa_public_key.h"
#include "cryptoki/mechanism.h"
#include "encoding/certificate_public_key.h"

namespace {

// Built on first use and kept from then on, so both getters can return a reference to the same
// text.
const WString& RsaText() {
  static const WString text(QZR_W("RSA"));
  return text;
}

}  // namespace

CCryptokiRSAKeyPair::CCryptokiRSAKeyPair(CK_SESSION_HANDLE session,
                                         CK_OBJECT_HANDLE privateKey)
    : CCryptokiRSAKeyPair(session, CCryptokiPrivateKey(session, privateKey)) {}

CCryptokiRSAKeyPair::CCryptokiRSAKeyPair(CK_SESSION_HANDLE session,
                                         const CCryptokiPrivateKey& privateKey) {
  m_privateKey.reset(new CCryptokiRSAPrivateKey(privateKey));
  // The order matters: FindPublicKey takes the identifier from m_privateKey, and SetKeyLength
  // needs m_privateKey set and m_publicKey settled.
  FindPublicKey(session);
  SetKeyLength(session, privateKey.GetHandle());
  ReadName(session, privateKey.GetHandle());
}

CCryptokiRSAKeyPair::CCryptokiRSAKeyPair(CK_SESSION_HANDLE session,
                                         const CKeyPairObjects& objects,
                                         const CCryptokiPrivateKey* privateKey) {
  m_objects.reset(new CKeyPairObjects(objects));
  if (objects.publicKey != 0) {
    std::unique_ptr<CCryptokiRSAPublicKey> key(
        new CCryptokiRSAPublicKey(session, objects.publicKey, objects.id, CKK_RSA));
    if (key->IsComplete()) m_publicKey = std::move(key);
  }
  // A public key object without both values exports nothing; the certificate may serve.
  if (!m_publicKey && objects.certificateValue.GetLength() != 0) {
    SetCertificate(objects.certificateValue);
  }
  if (privateKey != nullptr) {
    m_privateKey.reset(new CCryptokiRSAPrivateKey(*privateKey));
  } else {
    // Decided by the handle and not by m_publicKey: a key made from a certificate has both usage
    // flags false, so asking it would rule out signing and decryption for a pair that has only a
    // certificate.
    const bool onlyCertificate = objects.publicKey == 0;
    m_privateKey.reset(new CCryptokiRSAPrivateKey(
        objects.id, onlyCertificate || (m_publicKey && m_publicKey->CanVerify()),
        onlyCertificate || (m_publicKey && m_publicKey->CanEncrypt())));
  }
  SetKeyLength(session, m_privateKey->GetHandle());
  m_name = objects.name;
}

void CCryptokiRSAKeyPair::SetKeyLength(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey) {
  // The cast holds because each constructor here puts a CCryptokiRSAPrivateKey into m_privateKey.
  auto* rsaPrivateKey = static_cast<CCryptokiRSAPrivateKey*>(m_privateKey.get());
  if (m_publicKey) {
    const auto* rsaPublicKey = static_cast<const CCryptokiRSAPublicKey*>(m_publicKey.get());
    // Whole modulus bytes count: 256 bytes give 2048 here even when the exact length below is
    // 2047.
    m_keyLength = rsaPublicKey->GetModulus().GetLength() * 8;
    m_exactKeyLength = rsaPublicKey->GetExactModulusBits();
    // Fills the private key's cache, so that a later GetModulusBits need not ask the token.
    rsaPrivateKey->SetModulusBits(m_keyLength);
  } else {
    m_keyLength = rsaPrivateKey->GetModulusBits(session, privateKey);
    m_exactKeyLength = m_keyLength;
  }
}

void CCryptokiRSAKeyPair::FindPublicKey(CK_SESSION_HANDLE session) {
  const CK_OBJECT_HANDLE publicKey = FindPublicKeyObject(session);
  if (publicKey == 0) return;
  std::unique_ptr<CCryptokiRSAPublicKey> key(
      new CCryptokiRSAPublicKey(session, publicKey, m_privateKey->GetId(), CKK_RSA));
  // A public key object without both values exports nothing; the certificate may serve.
  if (key->IsComplete()) m_publicKey = std::move(key);
}

// Gives null when no modulus and exponent can be taken from the certificate. The key made here has
// no token object behind it, so its usage flags stay false.
std::unique_ptr<CCryptokiPublicKey> CCryptokiRSAKeyPair::PublicKeyFromCertificate(
    const CSecureBuffer& certificate) const {
  CSecureBuffer modulus, exponent;
  if (!ReadCertificatePublicKey(certificate, modulus, exponent)) return nullptr;
  return std::unique_ptr<CCryptokiPublicKey>(new CCryptokiRSAPublicKey(modulus, exponent));
}

// An RSA signature and an RSA input block are as long as the modulus, so these getters share one
// value. It is in bits, and 0 when no modulus length could be read.
uint32_t CCryptokiRSAKeyPair::GetSignatureLength() const { return GetKeyLength(); }

uint32_t CCryptokiRSAKeyPair::GetBlockLength() const { return GetKeyLength(); }

uint32_t CCryptokiRSAKeyPair::GetKeyLength() const { return m_keyLength; }

uint32_t CCryptokiRSAKeyPair::GetExactKeyLength() const { return m_exactKeyLength; }

CTokenResult CCryptokiRSAKeyPair::BuildMechanism(const void* paddingInfo, DWORD flags,
                                                 CMechanism& mechanism) const {
  return mechanism.BuildRsa(paddingInfo, flags);
}

const WString& CCryptokiRSAKeyPair::GetAlgorithmName() const { return RsaText(); }

const WString& CCryptokiRSAKeyPair::GetAlgorithmGroup() const { return RsaText(); }
