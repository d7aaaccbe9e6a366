/*
 * Finds, creates and stores the objects of one kind of token through the module. Listing searches
 * for private key handles and lets MakeKeyPair turn each into a pair; generation fills a
 * CKeyPairTemplate and returns raw handles, from which MakeGeneratedKeyPair then builds the pair
 * by the same route. The methods keep no state between calls, so whatever they need comes in as
 * arguments or is read from the token.
 */
#include "cryptoki/maker_token_profile.h"

#include <string>

#include "cryptoki/cryptoki_call.h"
#include "cryptoki/key_pair_factory.h"
#include "cryptoki/object_search.h"
#include "encoding/text_converters.h"

namespace {

// One C_FindObjects call: a token with more private keys lists only the first ones.
constexpr CK_ULONG kMaxListedKeys = 128;

// The module's input parameters are not const; it never writes through them.
CK_BYTE_PTR Bytes(const CSecureBuffer& buffer) { return const_cast<uint8_t*>(buffer.GetData()); }

}  // namespace

CK_RV CMakerTokenProfile::IsTokenServed(CK_SLOT_ID, bool* served) const {
  *served = true;
  return CKR_OK;
}

// Pairs are appended to what the vector already holds. If the search fails, its code is returned
// and the vector is left as it was.
CK_RV CMakerTokenProfile::FindKeyPairs(CK_SESSION_HANDLE session, bool,
                                       std::vector<std::shared_ptr<CCryptokiKeyPair>>& found) const {
  CK_OBJECT_CLASS privateKeyClass = CKO_PRIVATE_KEY;
  CK_BBOOL isPrivate = CK_TRUE;
  CK_BBOOL isListed = CK_TRUE;
  // An object must match all three attributes to be found. The count passed to FindObjects has to
  // follow this array when an entry is added or removed.
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &privateKeyClass, sizeof(privateKeyClass)},
      {CKA_PRIVATE, &isPrivate, sizeof(isPrivate)},
      {CKA_LISTED_KEY, &isListed, sizeof(isListed)},
  };
  std::vector<CK_OBJECT_HANDLE> handles;
  const CK_RV rv = FindObjects(session, search, 3, kMaxListedKeys, handles);
  if (rv != CKR_OK) return rv;
  found.reserve(handles.size());
  for (CK_OBJECT_HANDLE handle : handles) {
    // A key of a type the provider has no use for is left out, not taken for RSA.
    std::shared_ptr<CCryptokiKeyPair> keyPair = MakeKeyPair(session, handle);
    // The result can be shorter than the handle list: of three handles, one with an unsupported
    // key type leaves two pairs, and the call still succeeds.
    if (keyPair) found.push_back(std::move(keyPair));
  }
  return CKR_OK;
}

// Leaves the output pointer untouched, so success here does not mean that a pair was delivered.
CK_RV CMakerTokenProfile::FindPrivateKey(CK_SESSION_HANDLE, const CCryptokiKeyPair&,
                                         std::shared_ptr<CCryptokiKeyPair>&) const {
  return CKR_OK;
}

CK_RV CMakerTokenProfile::GenerateKeyPair(CK_SESSION_HANDLE session, const WString& name,
                                          const CKeyGenerationRequest& request,
                                          CK_OBJECT_HANDLE* newPublicKey,
                                          CK_OBJECT_HANDLE* newPrivateKey) const {
  std::string utf8;
  Utf16ToUtf8(utf8, name);
  // The ID is the UTF-8 form of the name, without a terminator, so its length is in bytes: a
  // four-letter ASCII name gives 4, while one accented letter such as é takes 2.
  const CSecureBuffer id(utf8.data(), static_cast<uint32_t>(utf8.size()));
  // A buffer that could not be allocated shows up only as a wrong length. Going on would create a
  // key pair without its proper ID.
  if (id.GetLength() != utf8.size()) return CKR_HOST_MEMORY;
  using Side = CKeyPairTemplate::Side;
  // The templates will point into the ID buffer, which therefore has to be a local of this
  // function that lives until the call at the end.
  CKeyPairTemplate templates(request);
  // The token chooses the public exponent; the name goes only into CKA_ID, and the
  // token makes the container name of it.
  templates.AddFlag(Side::kPublicKey, CKA_TOKEN, true);
  // The public key is readable without login, whereas the private key below is marked private,
  // which is also what FindKeyPairs searches for.
  templates.AddFlag(Side::kPublicKey, CKA_PRIVATE, false);
  templates.AddClass(Side::kPublicKey);
  templates.AddKeyType(Side::kPublicKey);
  templates.AddDecryptionUse(Side::kPublicKey);
  templates.AddSigningUse(Side::kPublicKey);
  // Both halves get the same ID, which is what ties them together on the token.
  templates.AddBytes(Side::kPublicKey, CKA_ID, id);
  templates.AddPublicKeySize(false);
  templates.AddFlag(Side::kPrivateKey, CKA_TOKEN, true);
  templates.AddFlag(Side::kPrivateKey, CKA_PRIVATE, true);
  templates.AddClass(Side::kPrivateKey);
  templates.AddKeyType(Side::kPrivateKey);
  templates.AddFlag(Side::kPrivateKey, CKA_SENSITIVE, true);
  templates.AddFlag(Side::kPrivateKey, CKA_ALWAYS_SENSITIVE, true);
  templates.AddFlag(Side::kPrivateKey, CKA_EXTRACTABLE, false);
  templates.AddFlag(Side::kPrivateKey, CKA_NEVER_EXTRACTABLE, false);
  templates.AddFlag(Side::kPrivateKey, CKA_LOCAL, false);
  templates.AddDecryptionUse(Side::kPrivateKey);
  templates.AddSigningUse(Side::kPrivateKey);
  // With this entry an RSA request has 8 public and 12 private attributes. An EC request has one
  // fewer on each side, because the decryption use is skipped.
  templates.AddBytes(Side::kPrivateKey, CKA_ID, id);
  return templates.Generate(session, newPublicKey, newPrivateKey);
}

// The name and the public key handle are ignored. The result is null if MakeKeyPair rejects the
// key, so the caller has to check it even after a successful generation.
std::shared_ptr<CCryptokiKeyPair> CMakerTokenProfile::MakeGeneratedKeyPair(
    CK_SESSION_HANDLE session, const WString&, CK_OBJECT_HANDLE,
    CK_OBJECT_HANDLE privateKey) const {
  return MakeKeyPair(session, privateKey);
}

CK_RV CMakerTokenProfile::CreateCertificate(CK_SESSION_HANDLE session, const CSecureBuffer& id,
                                            const CSecureBuffer&,
                                            const CSecureBuffer& certificate,
                                            CK_OBJECT_HANDLE* created) const {
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
  CK_BBOOL onToken = CK_TRUE;
  CK_BBOOL isPrivate = CK_FALSE;
  // The attributes point at the locals above and at the caller's buffers, so all of them must
  // outlive the call. The count of 6 below has to match the entries.
  CK_ATTRIBUTE object[] = {
      {CKA_CLASS, &certificateClass, sizeof(certificateClass)},
      {CKA_CERTIFICATE_TYPE, &certificateType, sizeof(certificateType)},
      {CKA_TOKEN, &onToken, sizeof(onToken)},
      {CKA_ID, Bytes(id), id.GetLength()},
      {CKA_PRIVATE, &isPrivate, sizeof(isPrivate)},
      {CKA_VALUE, Bytes(certificate), certificate.GetLength()},
  };
  return CallCryptoki(&CK_FUNCTION_LIST::C_CreateObject, session, object,
                      static_cast<CK_ULONG>(6), created);
}
