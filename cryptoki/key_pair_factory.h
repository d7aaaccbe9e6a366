// The one place that decides which class of key pair a token's key makes: by its
// CKA_KEY_TYPE, an RSA pair for CKK_RSA and an EC pair for CKK_EC. Both token profiles
// make every pair they find or generate here.
#pragma once

#include <memory>

#include "cryptoki/key_pair_objects.h"
#include "cryptoki/pkcs11_types.h"

class CCryptokiKeyPair;

// The pair of a private key object. Null for a key the provider has no use for: any
// other key type, or an EC key on none of our curves. A key whose type cannot be read is
// taken for RSA, as before EC keys were known.
std::shared_ptr<CCryptokiKeyPair> MakeKeyPair(CK_SESSION_HANDLE session,
                                              CK_OBJECT_HANDLE privateKey);
// The pair of the standard profile's objects: by the private key's type when there is a
// private key object, else by the type the objects were found as.
std::shared_ptr<CCryptokiKeyPair> MakeKeyPair(CK_SESSION_HANDLE session,
                                              const CKeyPairObjects& objects);
