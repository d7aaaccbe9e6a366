// Which tokens the provider is written for: the one seam between the maker's tokens and
// any other PKCS #11 module. The maker's tokens (the default) mark the keys meant for
// CNG with a vendor attribute and carry each key's CNG name in another; the standard
// profile finds keys through the objects a public session can see, names them by
// CKA_LABEL and makes them with templates every conforming module takes. Everything else
// (sessions, login, the operations, status translation, the slot monitor) is the same
// for both.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cryptoki/key_pair_template.h"
#include "cryptoki/pkcs11_types.h"
#include "encoding/secure_buffer.h"
#include "platform/win32.h"

class CCryptokiKeyPair;

enum class TokenProfileId : uint32_t { kMaker = 0, kStandard = 1 };

// Stateless; one instance per profile for the whole process, never destroyed, so that
// it serves from process attach to detach whatever order static objects go in. Every
// search runs under the token mutex, as every object search of a session.
class CTokenProfile {
 public:
  // Whether a present token is one to serve; a token not served counts as absent.
  virtual CK_RV IsTokenServed(CK_SLOT_ID slotId, bool* served) const = 0;
  // The key pairs on the token as the session sees them. A pair whose private key the
  // session cannot see yet (the standard profile before login) has private key handle 0.
  virtual CK_RV FindKeyPairs(CK_SESSION_HANDLE session, bool loggedIn,
                             std::vector<std::shared_ptr<CCryptokiKeyPair>>& found) const = 0;
  // A key pair listed without its private key, made again with it once the session can
  // see it; the name stays. Nothing found leaves `completed` empty.
  virtual CK_RV FindPrivateKey(CK_SESSION_HANDLE session, const CCryptokiKeyPair& keyPair,
                               std::shared_ptr<CCryptokiKeyPair>& completed) const = 0;
  // C_GenerateKeyPair with the profile's templates, of an RSA or an EC pair.
  virtual CK_RV GenerateKeyPair(CK_SESSION_HANDLE session, const WString& name,
                                const CKeyGenerationRequest& request, CK_OBJECT_HANDLE* publicKey,
                                CK_OBJECT_HANDLE* privateKey) const = 0;
  // The key pair object of a pair just generated under `name`, made by MakeKeyPair as
  // every pair found; null for a pair of a type the provider has no use for.
  virtual std::shared_ptr<CCryptokiKeyPair> MakeGeneratedKeyPair(
      CK_SESSION_HANDLE session, const WString& name, CK_OBJECT_HANDLE publicKey,
      CK_OBJECT_HANDLE privateKey) const = 0;
  // C_CreateObject of the certificate stored for the key pair of that CKA_ID and label
  // (empty: none).
  virtual CK_RV CreateCertificate(CK_SESSION_HANDLE session, const CSecureBuffer& id,
                                  const CSecureBuffer& label, const CSecureBuffer& certificate,
                                  CK_OBJECT_HANDLE* created) const = 0;

 protected:
  // Not virtual: nothing is ever destroyed through this class, and a trivial destructor
  // lets the instances be constant-initialized.
  ~CTokenProfile() = default;
};

const CTokenProfile& TokenProfileFor(TokenProfileId id);
