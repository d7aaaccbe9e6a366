/*
 * Turns token handles into a key pair object: the key type selects the class, the constructor
 * receives the private key reader that supplied the type, and an EC pair passes a curve check
 * before it is handed out.
 */
#include "cryptoki/key_pair_factory.h"

#include "cryptoki/cryptoki_ec_key_pair.h"
#include "cryptoki/cryptoki_rsa_key_pair.h"

namespace {

// An EC pair whose curve is none of ours could not be named, signed with or exported.
std::shared_ptr<CCryptokiKeyPair> KeepWithCurve(std::shared_ptr<CCryptokiECKeyPair> keyPair) {
  // The curve can be asked for only once the pair is built, so the check follows construction;
  // returning null drops the rejected pair.
  if (keyPair->GetCurve() == nullptr) return nullptr;
  return keyPair;
}

}  // namespace

std::shared_ptr<CCryptokiKeyPair> MakeKeyPair(CK_SESSION_HANDLE session,
                                              CK_OBJECT_HANDLE privateKey) {
  const CCryptokiPrivateKey read(session, privateKey);
  switch (read.GetKeyType()) {
    case CKK_RSA:
      return std::make_shared<CCryptokiRSAKeyPair>(session, read);
    case CKK_EC:
      return KeepWithCurve(std::make_shared<CCryptokiECKeyPair>(session, read));
    default:
      return nullptr;
  }
}

std::shared_ptr<CCryptokiKeyPair> MakeKeyPair(CK_SESSION_HANDLE session,
                                              const CKeyPairObjects& objects) {
  std::unique_ptr<CCryptokiPrivateKey> read;
  // With handle 0 the reader stays null, and the constructors below are given that null instead of
  // a private key.
  if (objects.privateKey != 0) read.reset(new CCryptokiPrivateKey(session, objects.privateKey));
  switch (read ? read->GetKeyType() : objects.keyType) {
    case CKK_RSA:
      return std::make_shared<CCryptokiRSAKeyPair>(session, objects, read.get());
    case CKK_EC:
      return KeepWithCurve(std::make_shared<CCryptokiECKeyPair>(session, objects, read.get()));
    default:
      return nullptr;
  }
}
