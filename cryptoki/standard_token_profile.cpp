#include "cryptoki/standard_token_profile.h"

#include <cstring>
#include <string>

#include "cryptoki/attribute_value.h"
#include "cryptoki/cryptoki_call.h"
#include "cryptoki/cryptoki_key_pair.h"
#include "cryptoki/key_pair_factory.h"
#include "cryptoki/object_search.h"
#include "encoding/certificate_public_key.h"
#include "encoding/text_converters.h"
#include "platform/cng.h"

namespace {

// One C_FindObjects call per kind of object.
constexpr CK_ULONG kMaxListedObjects = 128;
// As long as a SHA-1 key identifier, and as unlikely to meet another by chance.
constexpr uint32_t kIdentifierLength = 20;

CK_BYTE_PTR Bytes(const CSecureBuffer& buffer) { return const_cast<uint8_t*>(buffer.GetData()); }

bool SameBytes(const CSecureBuffer& first, const CSecureBuffer& second) {
  return first.GetLength() == second.GetLength() &&
         (first.GetLength() == 0 ||
          std::memcmp(first.GetData(), second.GetData(), first.GetLength()) == 0);
}

enum ObjectKind { kCertificate = 0, kPublicKey = 1, kPrivateKey = 2, kKindCount = 3 };

// Objects of the token: X.509 certificates, or keys of the type given.
CK_RV FindObjectsOfKind(CK_SESSION_HANDLE session, ObjectKind kind, CK_KEY_TYPE type,
                        const CSecureBuffer* id, CK_ULONG limit,
                        std::vector<CK_OBJECT_HANDLE>& handles) {
  static const CK_OBJECT_CLASS kClasses[kKindCount] = {CKO_CERTIFICATE, CKO_PUBLIC_KEY,
                                                       CKO_PRIVATE_KEY};
  CK_OBJECT_CLASS objectClass = kClasses[kind];
  CK_BBOOL onToken = CK_TRUE;
  CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
  CK_KEY_TYPE keyType = type;
  CK_ATTRIBUTE search[4] = {
      {CKA_CLASS, &objectClass, sizeof objectClass},
      {CKA_TOKEN, &onToken, sizeof onToken},
      kind == kCertificate ? CK_ATTRIBUTE{CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType}
                           : CK_ATTRIBUTE{CKA_KEY_TYPE, &keyType, sizeof keyType},
      {CKA_ID, id ? Bytes(*id) : nullptr, id ? id->GetLength() : 0},
  };
  return FindObjects(session, search, id ? 4 : 3, limit, handles);
}

// The pair an object belongs to, by its CKA_ID; a new one at the end for a new CKA_ID.
struct PairInProgress {
  CKeyPairObjects objects;
  CSecureBuffer labels[kKindCount];
};

// Keys of another type under the same CKA_ID make a pair of their own.
PairInProgress& PairOf(std::vector<PairInProgress>& pairs, const CSecureBuffer& id,
                       CK_KEY_TYPE type) {
  for (PairInProgress& pair : pairs) {
    if (pair.objects.keyType == type && SameBytes(pair.objects.id, id)) return pair;
  }
  pairs.emplace_back();
  pairs.back().objects.id = id;
  pairs.back().objects.keyType = type;
  return pairs.back();
}

CK_OBJECT_HANDLE& HandleOf(CKeyPairObjects& objects, ObjectKind kind) {
  return kind == kCertificate ? objects.certificate
                              : kind == kPublicKey ? objects.publicKey : objects.privateKey;
}

// The type of key a certificate holds, when it is one of ours: an RSA key, or an EC key on
// one of our curves.
bool CertificateKeyType(const CSecureBuffer& certificate, CK_KEY_TYPE* type) {
  CSecureBuffer modulus, exponent;
  if (ReadCertificatePublicKey(certificate, modulus, exponent)) {
    *type = CKK_RSA;
    return true;
  }
  const EcCurve* curve = nullptr;
  CSecureBuffer point;
  if (ReadCertificateEcPublicKey(certificate, curve, point)) {
    *type = CKK_EC;
    return true;
  }
  return false;
}

// Each object joins the pair of its CKA_ID and key type; of each kind a pair takes the
// first found. A certificate counts only when it holds an RSA key or an EC key on one of
// our curves, and its pair is of that type.
CK_RV CollectObjects(CK_SESSION_HANDLE session, ObjectKind kind, CK_KEY_TYPE type,
                     std::vector<PairInProgress>& pairs) {
  std::vector<CK_OBJECT_HANDLE> handles;
  const CK_RV rv = FindObjectsOfKind(session, kind, type, nullptr, kMaxListedObjects, handles);
  if (rv != CKR_OK) return rv;
  for (CK_OBJECT_HANDLE handle : handles) {
    CSecureBuffer id;
    if (ReadAttributeValue(session, handle, CKA_ID, id) != CKR_OK) continue;
    CSecureBuffer value;
    CK_KEY_TYPE pairType = type;
    if (kind == kCertificate && (ReadAttributeValue(session, handle, CKA_VALUE, value) != CKR_OK ||
                                 !CertificateKeyType(value, &pairType))) {
      continue;
    }
    PairInProgress& pair = PairOf(pairs, id, pairType);
    if (HandleOf(pair.objects, kind) != 0) continue;
    HandleOf(pair.objects, kind) = handle;
    if (kind == kCertificate) pair.objects.certificateValue = value;
    ReadAttributeValue(session, handle, CKA_LABEL, pair.labels[kind]);
  }
  return CKR_OK;
}

std::string LowerHex(const CSecureBuffer& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint32_t i = 0; i < bytes.GetLength(); ++i) {
    text.push_back(kDigits[bytes.GetData()[i] >> 4]);
    text.push_back(kDigits[bytes.GetData()[i] & 0xF]);
  }
  return text;
}

// The first label that is not empty, in the order certificate, public key, private key,
// read as names are (up to a zero byte, from UTF-8); else the CKA_ID in hex.
void NamePair(PairInProgress& pair) {
  for (CSecureBuffer& label : pair.labels) {
    if (label.GetLength() == 0) continue;
    pair.objects.label = label;
    CSecureBuffer text(label);
    const char* characters = text.CStr();
    if (characters == nullptr) break;
    Utf8ToUtf16(pair.objects.name, std::string(characters));
    return;
  }
  const std::string hex = LowerHex(pair.objects.id);
  pair.objects.name.assign(hex.begin(), hex.end());
}

}  // namespace

CK_RV CStandardTokenProfile::IsTokenServed(CK_SLOT_ID slotId, bool* served) const {
  CK_TOKEN_INFO info = {};
  const CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetTokenInfo, slotId, &info);
  if (rv != CKR_OK) return rv;
  // A token that was never initialised has neither keys nor a PIN to log in with.
  *served = (info.flags & CKF_TOKEN_INITIALIZED) != 0;
  return CKR_OK;
}

CK_RV CStandardTokenProfile::FindKeyPairs(CK_SESSION_HANDLE session, bool loggedIn,
                                          std::vector<std::shared_ptr<CCryptokiKeyPair>>& found) const {
  // The RSA searches as they always were, then those of EC keys: certificates are
  // searched once, whatever key they hold (the type given goes unused for them).
  static const struct {
    ObjectKind kind;
    CK_KEY_TYPE type;
  } kSearches[] = {{kCertificate, CKK_RSA}, {kPublicKey, CKK_RSA}, {kPrivateKey, CKK_RSA},
                   {kPublicKey, CKK_EC},    {kPrivateKey, CKK_EC}};
  std::vector<PairInProgress> pairs;
  for (const auto& search : kSearches) {
    // Private keys show only to a logged-in session; before that the public objects
    // stand for them.
    if (search.kind == kPrivateKey && !loggedIn) continue;
    const CK_RV rv = CollectObjects(session, search.kind, search.type, pairs);
    if (rv != CKR_OK) return rv;
  }
  found.reserve(pairs.size());
  for (PairInProgress& pair : pairs) {
    NamePair(pair);
    std::shared_ptr<CCryptokiKeyPair> keyPair = MakeKeyPair(session, pair.objects);
    if (keyPair) found.push_back(std::move(keyPair));
  }
  return CKR_OK;
}

CK_RV CStandardTokenProfile::FindPrivateKey(CK_SESSION_HANDLE session,
                                            const CCryptokiKeyPair& keyPair,
                                            std::shared_ptr<CCryptokiKeyPair>& completed) const {
  const CKeyPairObjects* objects = keyPair.GetObjects();
  if (objects == nullptr || objects->privateKey != 0) return CKR_OK;
  std::vector<CK_OBJECT_HANDLE> handles;
  const CK_RV rv =
      FindObjectsOfKind(session, kPrivateKey, objects->keyType, &objects->id, 1, handles);
  if (rv != CKR_OK || handles.empty()) return rv;
  CKeyPairObjects withPrivateKey(*objects);
  withPrivateKey.privateKey = handles.front();
  completed = MakeKeyPair(session, withPrivateKey);
  return CKR_OK;
}

CK_RV CStandardTokenProfile::GenerateKeyPair(CK_SESSION_HANDLE session, const WString& name,
                                             const CKeyGenerationRequest& request,
                                             CK_OBJECT_HANDLE* newPublicKey,
                                             CK_OBJECT_HANDLE* newPrivateKey) const {
  std::string utf8;
  Utf16ToUtf8(utf8, name);
  const CSecureBuffer label(utf8.data(), static_cast<uint32_t>(utf8.size()));
  CSecureBuffer id;
  if (label.GetLength() != utf8.size() || id.SetLength(kIdentifierLength) == nullptr) {
    return CKR_HOST_MEMORY;
  }
  // Unique on the token by chance alone: 160 random bits.
  if (BCryptGenRandom(nullptr, Bytes(id), kIdentifierLength, BCRYPT_USE_SYSTEM_PREFERRED_RNG) !=
      STATUS_SUCCESS) {
    return CKR_FUNCTION_FAILED;
  }
  using Side = CKeyPairTemplate::Side;
  CKeyPairTemplate templates(request);
  // Only attributes a caller may give at generation: what the token sets itself (local,
  // always sensitive, never extractable) is left to it. Some modules insist on an
  // exponent for RSA.
  for (Side side : {Side::kPublicKey, Side::kPrivateKey}) {
    templates.AddClass(side);
    templates.AddKeyType(side);
    templates.AddFlag(side, CKA_TOKEN, true);
    templates.AddFlag(side, CKA_PRIVATE, side == Side::kPrivateKey);
    templates.AddBytes(side, CKA_ID, id);
    templates.AddBytes(side, CKA_LABEL, label);
  }
  templates.AddDecryptionUse(Side::kPublicKey);
  templates.AddSigningUse(Side::kPublicKey);
  templates.AddPublicKeySize(true);
  templates.AddFlag(Side::kPrivateKey, CKA_SENSITIVE, true);
  templates.AddFlag(Side::kPrivateKey, CKA_EXTRACTABLE, false);
  templates.AddDecryptionUse(Side::kPrivateKey);
  templates.AddSigningUse(Side::kPrivateKey);
  return templates.Generate(session, newPublicKey, newPrivateKey);
}

std::shared_ptr<CCryptokiKeyPair> CStandardTokenProfile::MakeGeneratedKeyPair(
    CK_SESSION_HANDLE session, const WString& name, CK_OBJECT_HANDLE publicKey,
    CK_OBJECT_HANDLE privateKey) const {
  CKeyPairObjects objects;
  ReadAttributeValue(session, privateKey, CKA_ID, objects.id);
  ReadAttributeValue(session, privateKey, CKA_LABEL, objects.label);
  objects.publicKey = publicKey;
  objects.privateKey = privateKey;
  objects.name = name;
  return MakeKeyPair(session, objects);
}

CK_RV CStandardTokenProfile::CreateCertificate(CK_SESSION_HANDLE session,
                                               const CSecureBuffer& id, const CSecureBuffer& label,
                                               const CSecureBuffer& certificate,
                                               CK_OBJECT_HANDLE* created) const {
  CSecureBuffer subject;
  if (!ReadCertificateSubject(certificate, subject)) return CKR_ATTRIBUTE_VALUE_INVALID;
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
  CK_BBOOL onToken = CK_TRUE;
  CK_BBOOL isPrivate = CK_FALSE;
  CK_ATTRIBUTE object[] = {
      {CKA_CLASS, &certificateClass, sizeof(certificateClass)},
      {CKA_CERTIFICATE_TYPE, &certificateType, sizeof(certificateType)},
      {CKA_TOKEN, &onToken, sizeof(onToken)},
      {CKA_PRIVATE, &isPrivate, sizeof(isPrivate)},
      {CKA_ID, Bytes(id), id.GetLength()},
      {CKA_SUBJECT, Bytes(subject), subject.GetLength()},
      {CKA_VALUE, Bytes(certificate), certificate.GetLength()},
      {CKA_LABEL, Bytes(label), label.GetLength()},
  };
  // A pair named by its CKA_ID has no label to give the certificate.
  const CK_ULONG count = label.GetLength() != 0 ? 8 : 7;
  return CallCryptoki(&CK_FUNCTION_LIST::C_CreateObject, session, object, count, created);
}
