/*
 * Keeps the parts of a key pair that do not depend on the key type: reading its name, finding its
 * public key object and turning a certificate into a public key. Both token lookups run on the
 * caller's session and use the CKA_ID to get from the private key to the related objects. Parsing
 * the certificate is left to the derived class through PublicKeyFromCertificate.
 */
#include "cryptoki/cryptoki_key_pair.h"

#include <string>

#include "cryptoki/attribute_value.h"
#include "cryptoki/certificate_search.h"
#include "cryptoki/cryptoki_call.h"
#include "cryptoki/module_answers.h"
#include "encoding/text_converters.h"

CCryptokiKeyPair::CCryptokiKeyPair() = default;

CCryptokiKeyPair::~CCryptokiKeyPair() = default;

const CSecureBuffer& CCryptokiKeyPair::GetLabel() const {
  // Static, because the function returns a reference that must stay valid after the call when the
  // pair has no objects.
  static const CSecureBuffer kNone;
  return m_objects ? m_objects->label : kNone;
}

void CCryptokiKeyPair::SetCertificate(const CSecureBuffer& certificate) {
  m_certificate.reset(new CSecureBuffer(certificate));
  CreatePublicKeyFromCertificate();
}

void CCryptokiKeyPair::CreatePublicKeyFromCertificate() {
  // Dropped first, so a missing or unreadable certificate leaves no earlier key behind.
  m_publicKey.reset();
  if (!m_certificate) return;
  m_publicKey = PublicKeyFromCertificate(*m_certificate);
}

CK_OBJECT_HANDLE CCryptokiKeyPair::FindPublicKeyObject(CK_SESSION_HANDLE session) const {
  CK_OBJECT_CLASS publicKeyClass = CKO_PUBLIC_KEY;
  // Needs m_privateKey to be set already; the search template points into this buffer rather than
  // copying it.
  const CSecureBuffer& id = m_privateKey->GetId();
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &publicKeyClass, sizeof(publicKeyClass)},
      {CKA_ID, const_cast<uint8_t*>(id.GetData()), id.GetLength()},
  };
  if (CallCryptoki(&CK_FUNCTION_LIST::C_FindObjectsInit, session, search,
                   static_cast<CK_ULONG>(2)) != CKR_OK) {
    return 0;
  }
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
  CK_ULONG count = 0;
  const CK_RV found = CallCryptoki(&CK_FUNCTION_LIST::C_FindObjects, session, &publicKey,
                                   static_cast<CK_ULONG>(1), &count);
  // Runs even when C_FindObjects failed, since a search left open would make the session refuse
  // the next C_FindObjectsInit.
  const CK_RV finalRv = CallCryptoki(&CK_FUNCTION_LIST::C_FindObjectsFinal, session);
  if (found != CKR_OK || finalRv != CKR_OK || FoundObjects(&publicKey, 1, count).empty()) return 0;
  return publicKey;
}

void CCryptokiKeyPair::ReadName(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey) {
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
