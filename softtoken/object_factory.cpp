/*
 * Turns a caller's template into the finished attribute map of a token object. BuildGeneratedPair
 * makes the two maps of a new key pair; BuildCreatedObject checks a single template by its class
 * and, for a private key, moves the secret numbers out of the map into a CRsaKey. Both depend on
 * the order of writing: values the token insists on are assigned, values a caller may choose go in
 * through Default, and AddDefaults runs after the more specific defaults because the first value
 * in the map wins. For a pair or a private key, the public numbers come from the key itself, not
 * from the template.
 */
#include "softtoken/object_factory.h"

#include <utility>

#include "softtoken/der_reader.h"
#include "softtoken/key_import.h"

namespace qzr::softtoken {

namespace {

// emplace leaves an existing entry alone, so the caller's value, or an earlier and more specific
// default, survives a later call for the same type.
void Default(AttributeMap* attributes, CK_ATTRIBUTE_TYPE type, SecureBytes value) {
  attributes->emplace(type, std::move(value));
}

// An absent or malformed boolean counts as the fallback.
bool FlagOf(const AttributeMap& attributes, CK_ATTRIBUTE_TYPE type, bool fallback) {
  auto found = attributes.find(type);
  bool value = fallback;
  if (found != attributes.end() && ReadBoolean(found->second, &value)) return value;
  return fallback;
}

// A template may repeat what the token sets anyway, but not contradict it.
CK_RV CheckNumber(const AttributeMap& attributes, CK_ATTRIBUTE_TYPE type, CK_ULONG expected) {
  auto found = attributes.find(type);
  CK_ULONG value = 0;
  if (found == attributes.end()) return CKR_OK;
  // An unreadable number is treated as a contradiction, while an absent attribute has already
  // passed above.
  if (!ReadNumber(found->second, &value) || value != expected) return CKR_TEMPLATE_INCONSISTENT;
  return CKR_OK;
}

// Moves the value out and erases its entry, so the map no longer holds it. An empty value counts
// as missing and stays where it is.
bool TakeBytes(AttributeMap* attributes, CK_ATTRIBUTE_TYPE type, SecureBytes* value) {
  auto found = attributes->find(type);
  if (found == attributes->end() || found->second.empty()) return false;
  *value = std::move(found->second);
  attributes->erase(found);
  return true;
}

// Consumes the map as it goes: when a component is missing, those before it are already gone.
// BuildCreatedObject can allow that because it works on its own copy.
CK_RV BuildPrivateKey(AttributeMap* attributes, CRsaKey::Ptr* key) {
  RsaComponents components;
  if (!TakeBytes(attributes, CKA_MODULUS, &components.modulus) ||
      !TakeBytes(attributes, CKA_PUBLIC_EXPONENT, &components.publicExponent) ||
      !TakeBytes(attributes, CKA_PRIVATE_EXPONENT, &components.privateExponent) ||
      !TakeBytes(attributes, CKA_PRIME_1, &components.prime1) ||
      !TakeBytes(attributes, CKA_PRIME_2, &components.prime2)) {
    return CKR_TEMPLATE_INCOMPLETE;
  }
  // The CRT values are dropped without being compared, since the key is built from the five
  // components alone; left in the map, they would stay behind as plain attributes of the object.
  for (CK_ATTRIBUTE_TYPE derived : {CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
    attributes->erase(derived);
  }
  CK_RV rv = CRsaKey::FromComponents(components, key);
  if (rv != CKR_OK) return rv;
  AddRsaPublicValues(**key, attributes);
  // Imported keys were seen outside the token.
  Default(attributes, CKA_LOCAL, BooleanValue(false));
  // This and the next flag must be set before AddDefaults, which would otherwise derive them from
  // CKA_SENSITIVE and CKA_EXTRACTABLE and report an imported key as always sensitive.
  Default(attributes, CKA_ALWAYS_SENSITIVE, BooleanValue(false));
  Default(attributes, CKA_NEVER_EXTRACTABLE, BooleanValue(false));
  return CKR_OK;
}

CK_RV BuildPublicKey(AttributeMap* attributes) {
  auto modulus = attributes->find(CKA_MODULUS);
  if (modulus == attributes->end() || modulus->second.empty() ||
      attributes->count(CKA_PUBLIC_EXPONENT) == 0) {
    return CKR_TEMPLATE_INCOMPLETE;
  }
  // Leading zero bytes and the leading zero bits of the top byte do not count. For 00 01 00, skip
  // is 1 and bits starts at 16; the top byte 01 needs seven shifts to reach its high bit, which
  // leaves 9.
  size_t skip = 0;
  while (skip < modulus->second.size() && modulus->second[skip] == 0) ++skip;
  CK_ULONG bits = (modulus->second.size() - skip) * 8;
  if (skip < modulus->second.size()) {
    for (uint8_t top = modulus->second[skip]; !(top & 0x80); top <<= 1) --bits;
  }
  (*attributes)[CKA_MODULUS_BITS] = NumberValue(bits);
  return CKR_OK;
}

void AddCertificateFields(AttributeMap* attributes) {
  auto value = attributes->find(CKA_VALUE);
  CertificateFields fields;
  // A certificate that cannot be parsed is no error: the fields stay out here, and AddDefaults
  // later fills in the missing ones as empty.
  if (value == attributes->end() || !ParseCertificate(value->second, &fields)) return;
  Default(attributes, CKA_SUBJECT, fields.subject);
  Default(attributes, CKA_ISSUER, fields.issuer);
  Default(attributes, CKA_SERIAL_NUMBER, fields.serialNumber);
}

bool IsPublicKeyObject(const AttributeMap& a) {
  auto classEntry = a.find(CKA_CLASS);
  CK_ULONG objectClass = 0;
  return classEntry != a.end() && ReadNumber(classEntry->second, &objectClass) &&
         objectClass == CKO_PUBLIC_KEY;
}

// CKA_EC_POINT holds the point as a DER OCTET STRING.
SecureBytes EncodedPoint(const SecureBytes& point) {
  SecureBytes encoded{kDerOctetString};
  const size_t size = point.size();
  // Sizes up to 127 take one length byte, up to 255 the prefix 81 and one byte, above that 82 and
  // two bytes: 65 gives 41, 133 gives 81 85, 300 gives 82 01 2C. Two bytes carry at most 65535.
  if (size >= 0x80) encoded.push_back(size > 0xFF ? 0x82 : 0x81);
  if (size > 0xFF) encoded.push_back(static_cast<uint8_t>(size >> 8));
  encoded.push_back(static_cast<uint8_t>(size));
  encoded.insert(encoded.end(), point.begin(), point.end());
  return encoded;
}

}  // namespace

void AddDefaults(CK_OBJECT_CLASS objectClass, AttributeMap* a) {
  Default(a, CKA_CLASS, NumberValue(objectClass));
  Default(a, CKA_TOKEN, BooleanValue(false));
  Default(a, CKA_PRIVATE, BooleanValue(objectClass == CKO_PRIVATE_KEY));
  Default(a, CKA_MODIFIABLE, BooleanValue(true));
  Default(a, CKA_LABEL, SecureBytes());
  // A class without a case, such as a data object, gets just the common attributes above.
  switch (objectClass) {
    case CKO_CERTIFICATE:
      Default(a, CKA_CERTIFICATE_TYPE, NumberValue(CKC_X_509));
      Default(a, CKA_TRUSTED, BooleanValue(false));
      Default(a, CKA_CERTIFICATE_CATEGORY, NumberValue(0));
      Default(a, CKA_ID, SecureBytes());
      Default(a, CKA_SUBJECT, SecureBytes());
      Default(a, CKA_ISSUER, SecureBytes());
      Default(a, CKA_SERIAL_NUMBER, SecureBytes());
      break;
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY: {
      Default(a, CKA_KEY_TYPE, NumberValue(CKK_RSA));
      // Only RSA keys encrypt and decrypt here.
      CK_ULONG keyType = CKK_RSA;
      // at() cannot throw, since the Default call above made sure of an entry. The type steers
      // CKA_ENCRYPT and CKA_DECRYPT below, so an EC key defaults to false for them.
      ReadNumber(a->at(CKA_KEY_TYPE), &keyType);
      const bool isRsa = keyType == CKK_RSA;
      Default(a, CKA_ID, SecureBytes());
      Default(a, CKA_DERIVE, BooleanValue(false));
      Default(a, CKA_LOCAL, BooleanValue(false));
      // BuildGeneratedPair writes the real mechanism before it calls AddDefaults, so this value is
      // left for objects that were not generated here.
      Default(a, CKA_KEY_GEN_MECHANISM, NumberValue(CK_UNAVAILABLE_INFORMATION));
      Default(a, CKA_START_DATE, SecureBytes());
      Default(a, CKA_END_DATE, SecureBytes());
      Default(a, CKA_SUBJECT, SecureBytes());
      if (objectClass == CKO_PUBLIC_KEY) {
        Default(a, CKA_ENCRYPT, BooleanValue(isRsa));
        Default(a, CKA_VERIFY, BooleanValue(true));
        Default(a, CKA_VERIFY_RECOVER, BooleanValue(false));
        Default(a, CKA_WRAP, BooleanValue(false));
        Default(a, CKA_TRUSTED, BooleanValue(false));
      } else {
        Default(a, CKA_SENSITIVE, BooleanValue(true));
        Default(a, CKA_DECRYPT, BooleanValue(isRsa));
        Default(a, CKA_SIGN, BooleanValue(true));
        Default(a, CKA_SIGN_RECOVER, BooleanValue(false));
        Default(a, CKA_UNWRAP, BooleanValue(false));
        Default(a, CKA_EXTRACTABLE, BooleanValue(false));
        // The history flags follow the current ones when the caller gave none: CKA_SENSITIVE false
        // yields false here, and CKA_EXTRACTABLE true yields false on the next line.
        Default(a, CKA_ALWAYS_SENSITIVE, BooleanValue(FlagOf(*a, CKA_SENSITIVE, true)));
        Default(a, CKA_NEVER_EXTRACTABLE, BooleanValue(!FlagOf(*a, CKA_EXTRACTABLE, false)));
        Default(a, CKA_ALWAYS_AUTHENTICATE, BooleanValue(false));
        Default(a, CKA_WRAP_WITH_TRUSTED, BooleanValue(false));
      }
      break;
    }
    default:
      break;
  }
}

// Assigns instead of using Default, so numbers in a template do not override those of the key.
// CKA_CLASS must already be in the map, or CKA_MODULUS_BITS is left out of a public key.
void AddRsaPublicValues(const CRsaKey& key, AttributeMap* a) {
  (*a)[CKA_KEY_TYPE] = NumberValue(CKK_RSA);
  (*a)[CKA_MODULUS] = key.Modulus();
  (*a)[CKA_PUBLIC_EXPONENT] = key.PublicExponent();
  if (IsPublicKeyObject(*a)) (*a)[CKA_MODULUS_BITS] = NumberValue(key.ModulusBits());
}

void AddEcPublicValues(const CEcKey& key, AttributeMap* a) {
  (*a)[CKA_KEY_TYPE] = NumberValue(CKK_EC);
  (*a)[CKA_EC_PARAMS] = key.Curve().Params();
  if (IsPublicKeyObject(*a)) (*a)[CKA_EC_POINT] = EncodedPoint(key.Point());
}

void AddPublicValues(const KeyMaterial& key, AttributeMap* a) {
  if (key.rsa) AddRsaPublicValues(*key.rsa, a);
  if (key.ec) AddEcPublicValues(*key.ec, a);
}

CK_RV ReadEcGenerationRequest(const AttributeMap& publicTemplate,
                              const AttributeMap& privateTemplate, const EcCurve** curve) {
  auto params = publicTemplate.find(CKA_EC_PARAMS);
  if (params == publicTemplate.end()) return CKR_TEMPLATE_INCOMPLETE;
  CK_RV rv = FindCurve(params->second, curve);
  if (rv != CKR_OK) return rv;
  auto repeated = privateTemplate.find(CKA_EC_PARAMS);
  // The encoded bytes are compared, not the curves they name. *curve is already written at this
  // point, so it is to be used only after CKR_OK.
  if (repeated != privateTemplate.end() && repeated->second != params->second) {
    return CKR_TEMPLATE_INCONSISTENT;
  }
  return CKR_OK;
}

// Only the encoding of the size is judged here; CRsaKey::Generate refuses sizes outside 512 to
// 16384 bits.
CK_RV ReadGenerationRequest(const AttributeMap& publicTemplate, CK_ULONG* bits,
                            CK_ULONG* exponent) {
  auto requestedBits = publicTemplate.find(CKA_MODULUS_BITS);
  if (requestedBits == publicTemplate.end()) return CKR_TEMPLATE_INCOMPLETE;
  if (!ReadNumber(requestedBits->second, bits)) return CKR_ATTRIBUTE_VALUE_INVALID;
  *exponent = 65537;
  auto requestedExponent = publicTemplate.find(CKA_PUBLIC_EXPONENT);
  if (requestedExponent != publicTemplate.end()) {
    const SecureBytes& value = requestedExponent->second;
    CK_ULONG e = 0;
    // Four bytes keep the value within 32 bits, and leading zeros count towards that limit. The
    // big-endian bytes 01 00 01 grow from 1 to 256 to 65537.
    if (value.empty() || value.size() > 4) return CKR_ATTRIBUTE_VALUE_INVALID;
    for (uint8_t byte : value) e = (e << 8) | byte;
    if (e < 3 || (e & 1) == 0) return CKR_ATTRIBUTE_VALUE_INVALID;
    *exponent = e;
  }
  return CKR_OK;
}

CK_RV BuildGeneratedPair(const AttributeMap& publicTemplate,
                         const AttributeMap& privateTemplate, const KeyMaterial& key,
                         AttributeMap* publicKey, AttributeMap* privateKey) {
  const CK_KEY_TYPE keyType = key.Type();
  const CK_MECHANISM_TYPE mechanism =
      keyType == CKK_EC ? CKM_EC_KEY_PAIR_GEN : CKM_RSA_PKCS_KEY_PAIR_GEN;
  // The four checks all run before the loop starts, and the first failure in this order is
  // returned. The outputs are not written until they pass.
  for (CK_RV rv : {CheckNumber(publicTemplate, CKA_CLASS, CKO_PUBLIC_KEY),
                   CheckNumber(publicTemplate, CKA_KEY_TYPE, keyType),
                   CheckNumber(privateTemplate, CKA_CLASS, CKO_PRIVATE_KEY),
                   CheckNumber(privateTemplate, CKA_KEY_TYPE, keyType)}) {
    if (rv != CKR_OK) return rv;
  }
  // The private numbers belong to the key material, so a private template that names one, or a
  // modulus, is refused.
  for (const auto& entry : privateTemplate) {
    if (IsPrivateKeyComponent(entry.first) || entry.first == CKA_MODULUS) {
      return CKR_TEMPLATE_INCONSISTENT;
    }
  }
  *publicKey = publicTemplate;
  // AddRsaPublicValues puts the key's own exponent back; on an EC key the attribute stays away.
  publicKey->erase(CKA_PUBLIC_EXPONENT);
  (*publicKey)[CKA_CLASS] = NumberValue(CKO_PUBLIC_KEY);
  (*publicKey)[CKA_KEY_TYPE] = NumberValue(keyType);
  // Must precede AddDefaults, whose own CKA_LOCAL is false.
  Default(publicKey, CKA_LOCAL, BooleanValue(true));
  (*publicKey)[CKA_KEY_GEN_MECHANISM] = NumberValue(mechanism);
  AddDefaults(CKO_PUBLIC_KEY, publicKey);
  AddPublicValues(key, publicKey);

  *privateKey = privateTemplate;
  (*privateKey)[CKA_CLASS] = NumberValue(CKO_PRIVATE_KEY);
  (*privateKey)[CKA_KEY_TYPE] = NumberValue(keyType);
  // The caller may state CKA_LOCAL, CKA_ALWAYS_SENSITIVE and CKA_NEVER_EXTRACTABLE; what
  // it leaves out is what a token that made the key inside itself reports.
  Default(privateKey, CKA_LOCAL, BooleanValue(true));
  (*privateKey)[CKA_KEY_GEN_MECHANISM] = NumberValue(mechanism);
  auto id = privateKey->find(CKA_ID);
  Default(privateKey, CKA_CONTAINER_NAME, id == privateKey->end() ? SecureBytes() : id->second);
  Default(privateKey, CKA_LISTED_KEY, BooleanValue(true));
  AddDefaults(CKO_PRIVATE_KEY, privateKey);
  AddPublicValues(key, privateKey);
  return CKR_OK;
}

// *object is written only at the end, so a failure leaves it untouched. *key is written for a
// private key alone.
CK_RV BuildCreatedObject(AttributeMap requested, AttributeMap* object, CRsaKey::Ptr* key) {
  auto classEntry = requested.find(CKA_CLASS);
  CK_ULONG objectClass = 0;
  if (classEntry == requested.end()) return CKR_TEMPLATE_INCOMPLETE;
  if (!ReadNumber(classEntry->second, &objectClass)) return CKR_ATTRIBUTE_VALUE_INVALID;
  CK_RV rv = CKR_OK;
  switch (objectClass) {
    case CKO_CERTIFICATE: {
      CK_RV typeCheck = CheckNumber(requested, CKA_CERTIFICATE_TYPE, CKC_X_509);
      if (typeCheck != CKR_OK) return typeCheck;
      if (requested.count(CKA_VALUE) == 0) return CKR_TEMPLATE_INCOMPLETE;
      AddCertificateFields(&requested);
      break;
    }
    case CKO_DATA:
      break;
    case CKO_PUBLIC_KEY:
      // An absent key type passes and becomes RSA through AddDefaults; an EC type gives
      // CKR_TEMPLATE_INCONSISTENT.
      rv = CheckNumber(requested, CKA_KEY_TYPE, CKK_RSA);
      if (rv == CKR_OK) rv = BuildPublicKey(&requested);
      break;
    case CKO_PRIVATE_KEY:
      rv = CheckNumber(requested, CKA_KEY_TYPE, CKK_RSA);
      if (rv == CKR_OK) rv = BuildPrivateKey(&requested, key);
      break;
    default:
      return CKR_ATTRIBUTE_VALUE_INVALID;
  }
  if (rv != CKR_OK) return rv;
  // Runs last so that what the certificate or the key supplied wins over the general defaults.
  AddDefaults(objectClass, &requested);
  *object = std::move(requested);
  return CKR_OK;
}

}  // namespace qzr::softtoken
