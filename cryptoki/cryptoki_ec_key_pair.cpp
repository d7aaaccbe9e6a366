/*
 * Assembles an EC key pair from what the token offers: a private key, a public key object or a
 * certificate. Both constructors gather the keys and use SetCurve to settle the curve and
 * algorithm name, which the getters then report. PublicKeyFromCertificate supplies the public key
 * when a certificate has to stand in for the object.
 */
#include "cryptoki/cryptoki_ec_key_pair.h"

#include "cryptoki/cryptoki_ec_public_key.h"
#include "cryptoki/mechanism.h"
#include "encoding/certificate_public_key.h"
#include "encoding/ec_curve.h"

namespace {

// Built on the first call and kept from then on, so GetAlgorithmGroup can hand out a reference.
const WString& EcdsaGroup() {
  static const WString text(QZR_W("ECDSA"));
  return text;
}

}  // namespace

CCryptokiECKeyPair::CCryptokiECKeyPair(CK_SESSION_HANDLE session,
                                       const CCryptokiPrivateKey& privateKey) {
  m_privateKey.reset(new CCryptokiECPrivateKey(session, privateKey));
  // The cast holds because the line above stored this very type. SetCurve casts both key pointers
  // on the same assumption, so only the EC classes may be stored in them.
  const auto& ecPrivateKey = static_cast<const CCryptokiECPrivateKey&>(*m_privateKey);
  const CK_OBJECT_HANDLE publicKey = FindPublicKeyObject(session);
  if (publicKey != 0) {
    std::unique_ptr<CCryptokiECPublicKey> key(new CCryptokiECPublicKey(
        session, publicKey, ecPrivateKey.GetId(), ecPrivateKey.GetCurve()));
    // Without a point of the curve the certificate may serve.
    if (key->IsComplete()) m_publicKey = std::move(key);
  }
  SetCurve();
  ReadName(session, privateKey.GetHandle());
}

CCryptokiECKeyPair::CCryptokiECKeyPair(CK_SESSION_HANDLE session, const CKeyPairObjects& objects,
                                       const CCryptokiPrivateKey* privateKey) {
  m_objects.reset(new CKeyPairObjects(objects));
  std::unique_ptr<CCryptokiECPrivateKey> ecPrivateKey;
  if (privateKey != nullptr) ecPrivateKey.reset(new CCryptokiECPrivateKey(session, *privateKey));
  // Set by hand because m_privateKey is filled only at the end, so SetCurve cannot yet see the
  // private key. The public key below is read against this curve.
  m_curve = ecPrivateKey ? ecPrivateKey->GetCurve() : nullptr;
  if (objects.publicKey != 0) {
    std::unique_ptr<CCryptokiECPublicKey> key(
        new CCryptokiECPublicKey(session, objects.publicKey, objects.id, m_curve));
    if (key->IsComplete()) m_publicKey = std::move(key);
  }
  SetCurve();
  // Without a public key object the certificate serves, and may name the curve too.
  if (!m_publicKey && objects.certificateValue.GetLength() != 0) {
    SetCertificate(objects.certificateValue);
    SetCurve();
  }
  if (!ecPrivateKey) {
    const bool onlyCertificate = objects.publicKey == 0;
    ecPrivateKey.reset(new CCryptokiECPrivateKey(
        objects.id, onlyCertificate || (m_publicKey && m_publicKey->CanVerify())));
  }
  m_privateKey = std::move(ecPrivateKey);
  m_name = objects.name;
}

// Can be called again as more keys arrive: a curve once found is never replaced, and without one
// the algorithm name stays empty.
void CCryptokiECKeyPair::SetCurve() {
  const auto* ecPrivateKey = static_cast<const CCryptokiECPrivateKey*>(m_privateKey.get());
  if (m_curve == nullptr && ecPrivateKey != nullptr) m_curve = ecPrivateKey->GetCurve();
  if (m_curve == nullptr && m_publicKey) {
    m_curve = static_cast<const CCryptokiECPublicKey*>(m_publicKey.get())->GetCurve();
  }
  if (m_curve != nullptr) m_algorithmName = m_curve->algorithmName;
}

std::unique_ptr<CCryptokiPublicKey> CCryptokiECKeyPair::PublicKeyFromCertificate(
    const CSecureBuffer& certificate) const {
  // While m_curve is null, a certificate on any curve that ReadCertificateEcPublicKey accepts will
  // do. Otherwise the curves are compared by address, not by content.
  const EcCurve* curve = nullptr;
  CSecureBuffer point;
  if (!ReadCertificateEcPublicKey(certificate, curve, point)) return nullptr;
  // A certificate of a key on another curve is not this key's.
  if (m_curve != nullptr && curve != m_curve) return nullptr;
  std::unique_ptr<CCryptokiECPublicKey> key(new CCryptokiECPublicKey(*curve, point));
  if (!key->IsComplete()) return nullptr;
  return std::unique_ptr<CCryptokiPublicKey>(std::move(key));
}

uint32_t CCryptokiECKeyPair::GetSignatureLength() const {
  // In bits, from whole coordinate bytes: P-256 gives 2 * 32 * 8 = 512, and P-521 with 66-byte
  // coordinates gives 1056, not 1042.
  return m_curve ? 2 * m_curve->coordinateBytes * 8 : 0;
}

uint32_t CCryptokiECKeyPair::GetBlockLength() const { return GetKeyLength(); }

uint32_t CCryptokiECKeyPair::GetKeyLength() const { return m_curve ? m_curve->bits : 0; }

uint32_t CCryptokiECKeyPair::GetExactKeyLength() const { return GetKeyLength(); }

// The padding info is ignored, as ECDSA has no padding to choose.
CTokenResult CCryptokiECKeyPair::BuildMechanism(const void*, DWORD flags,
                                                CMechanism& mechanism) const {
  return mechanism.BuildEcdsa(flags);
}

const WString& CCryptokiECKeyPair::GetAlgorithmName() const { return m_algorithmName; }

const WString& CCryptokiECKeyPair::GetAlgorithmGroup() const { return EcdsaGroup(); }
