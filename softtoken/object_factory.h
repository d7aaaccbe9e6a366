// The attribute sets of the objects the token makes: generated key pairs, objects a
// caller creates, and keys imported for tests and by the set-up tool.
#pragma once

#include "softtoken/attributes.h"
#include "softtoken/ec_curve.h"
#include "softtoken/key_material.h"

namespace qzr::softtoken {

// Fills in what PKCS #11 leaves to the token for an object of that class, keeping every
// attribute already present.
void AddDefaults(CK_OBJECT_CLASS objectClass, AttributeMap* attributes);

// The public integers of the key on a key object of either class.
void AddRsaPublicValues(const CRsaKey& key, AttributeMap* attributes);
// The curve of the key on a key object of either class, and its point on a public key.
void AddEcPublicValues(const CEcKey& key, AttributeMap* attributes);
// Whichever of the two the key is.
void AddPublicValues(const KeyMaterial& key, AttributeMap* attributes);

// Checks the modulus size and exponent a key-pair template asks for.
CK_RV ReadGenerationRequest(const AttributeMap& publicTemplate, CK_ULONG* bits,
                            CK_ULONG* exponent);
// The curve an EC key-pair request names in CKA_EC_PARAMS of the public template. The
// private template may repeat the value, not name another curve.
CK_RV ReadEcGenerationRequest(const AttributeMap& publicTemplate,
                              const AttributeMap& privateTemplate, const EcCurve** curve);

// The two objects of a generated pair. The private key carries the vendor boolean that
// has the provider list it, and CKA_CONTAINER_NAME equal to its CKA_ID unless the
// template names one, so that a key made through the provider is found under its name.
CK_RV BuildGeneratedPair(const AttributeMap& publicTemplate,
                         const AttributeMap& privateTemplate, const KeyMaterial& key,
                         AttributeMap* publicKey, AttributeMap* privateKey);

// An object of C_CreateObject: certificates, data objects, RSA public and private keys.
CK_RV BuildCreatedObject(AttributeMap requested, AttributeMap* object, CRsaKey::Ptr* key);

}  // namespace qzr::softtoken
