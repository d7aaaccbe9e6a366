#include "cryptoki/cryptoki_rsa_key_pair.h"

#include <string>

#include "cryptoki/attribute_value.h"
#include "cryptoki/certificate_search.h"
#include "cryptoki/cryptoki_call.h"
#include "cryptoki/cryptoki_rsa_public_key.h"
#include "cryptoki/mechanism.h"
#include "cryptoki/module_answers.h"
#include "encoding/text_converters.h"

namespace {

const WString& RsaText() {
  static const WString text(QZR_W("RSA"));
  return text;
}

}  // namespace

CCryptokiRSAKeyPair::CCryptokiRSAKeyPair(CK_SESSION_HANDLE session,
                                         CK_OBJECT_HANDLE privateKey) {
  m_privateKey.reset(new CCryptokiRSAPrivateKey(session, privateKey));
  FindPublicKey(session);
  SetKeyLength(session, privateKey);
  ReadName(session, privateKey);
}

CCryptokiRSAKeyPair::CCryptokiRSAKeyPair(CK_SESSION_HANDLE session,
                                         const CKeyPairObjects& objects) {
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
  if (objects.privateKey != 0) {
    m_privateKey.reset(new CCryptokiRSAPrivateKey(session, objects.privateKey));
  } else {
    const bool onlyCertificate = objects.publicKey == 0;
    m_privateKey.reset(new CCryptokiRSAPrivateKey(
        objects.id, onlyCertificate || (m_publicKey && m_publicKey->CanVerify()),
        onlyCertificate || (m_publicKey && m_publicKey->CanEncrypt())));
  }
  SetKeyLength(session, objects.privateKey);
  m_name = objects.name;
}

void CCryptokiRSAKeyPair::SetKeyLength(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey) {
  auto* rsaPrivateKey = static_cast<CCryptokiRSAPrivateKey*>(m_privateKey.get());
  if (m_publicKey) {
    const auto* rsaPublicKey = static_cast<const CCryptokiRSAPublicKey*>(m_publicKey.get());
    m_keyLength = rsaPublicKey->GetModulus().GetLength() * 8;
    m_exactKeyLength = rsaPublicKey->GetExactModulusBits();
    rsaPrivateKey->SetModulusBits(m_keyLength);
  } else {
    m_keyLength = rsaPrivateKey->GetModulusBits(session, privateKey);
    m_exactKeyLength = m_keyLength;
  }
}

void CCryptokiRSAKeyPair::FindPublicKey(CK_SESSION_HANDLE session) {
  CK_OBJECT_CLASS publicKeyClass = CKO_PUBLIC_KEY;
  const CSecureBuffer& id = m_privateKey->GetId();
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &publicKeyClass, sizeof(publicKeyClass)},
      {CKA_ID, const_cast<uint8_t*>(id.GetData()), id.GetLength()},
  };
  if (CallCryptoki(&CK_FUNCTION_LIST::C_FindObjectsInit, session, search,
                   static_cast<CK_ULONG>(2)) != CKR_OK) {
    return;
  }
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
  CK_ULONG count = 0;
  const CK_RV found = CallCryptoki(&CK_FUNCTION_LIST::C_FindObjects, session, &publicKey,
                                   static_cast<CK_ULONG>(1), &count);
  const CK_RV finalRv = CallCryptoki(&CK_FUNCTION_LIST::C_FindObjectsFinal, session);
  if (found != CKR_OK || finalRv != CKR_OK || FoundObjects(&publicKey, 1, count).empty()) return;
  std::unique_ptr<CCryptokiRSAPublicKey> key(
      new CCryptokiRSAPublicKey(session, publicKey, id, CKK_RSA));
  // A public key object without both values exports nothing; the certificate may serve.
  if (key->IsComplete()) m_publicKey = std::move(key);
}

void CCryptokiRSAKeyPair::ReadName(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey) {
  CSecureBuffer id;
  if (ReadAttributeValue(session, privateKey, CKA_ID, id) != CKR_OK) return;
  CK_OBJECT_HANDLE certificate = 0;
  // A certificate without the attribute does not send the search back to the key.
  const CK_OBJECT_HANDLE source =
      FindCertificate(session, id, &certificate) == CKR_OK ? certificate : privateKey;
  CSecureBuffer value;
  if (ReadAttributeValue(session, source, CKA_CONTAINER_NAME, value) != CKR_OK) return;
  // The name ends at its first zero byte, or with the value.
  const char* text = value.CStr();
  if (!text) return;
  Utf8ToUtf16(m_name, std::string(text));
}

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
