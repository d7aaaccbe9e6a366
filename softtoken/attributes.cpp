/*
 * Gives attribute types a kind and a printable name from one table, and turns values between C
 * types and stored bytes. TemplateToMap looks up the kind of each entry in a caller's template,
 * checks the length that kind demands and copies the bytes into the map; ReadBoolean and
 * ReadNumber turn such bytes back into values. Numbers are stored in the platform's own size and
 * byte order, so they can be read back only where CK_ULONG is the same.
 */
#include "softtoken/attributes.h"

#include <cstdio>
#include <cstring>

namespace qzr::softtoken {

namespace {

struct AttributeInfo {
  CK_ATTRIBUTE_TYPE type;
  const char* name;
  AttributeKind kind;
};

// Searched from the top, and the first match wins, so a second row for a type would never be
// reached. Marking a row Boolean or Number makes TemplateToMap enforce a length for that type.
const AttributeInfo kAttributes[] = {
    {CKA_CLASS, "CKA_CLASS", AttributeKind::Number},
    {CKA_TOKEN, "CKA_TOKEN", AttributeKind::Boolean},
    {CKA_PRIVATE, "CKA_PRIVATE", AttributeKind::Boolean},
    {CKA_LABEL, "CKA_LABEL", AttributeKind::Bytes},
    {CKA_APPLICATION, "CKA_APPLICATION", AttributeKind::Bytes},
    {CKA_VALUE, "CKA_VALUE", AttributeKind::Bytes},
    {CKA_OBJECT_ID, "CKA_OBJECT_ID", AttributeKind::Bytes},
    {CKA_CERTIFICATE_TYPE, "CKA_CERTIFICATE_TYPE", AttributeKind::Number},
    {CKA_ISSUER, "CKA_ISSUER", AttributeKind::Bytes},
    {CKA_SERIAL_NUMBER, "CKA_SERIAL_NUMBER", AttributeKind::Bytes},
    {CKA_TRUSTED, "CKA_TRUSTED", AttributeKind::Boolean},
    {CKA_CERTIFICATE_CATEGORY, "CKA_CERTIFICATE_CATEGORY", AttributeKind::Number},
    {CKA_JAVA_MIDP_SECURITY_DOMAIN, "CKA_JAVA_MIDP_SECURITY_DOMAIN", AttributeKind::Number},
    {CKA_URL, "CKA_URL", AttributeKind::Bytes},
    {CKA_HASH_OF_SUBJECT_PUBLIC_KEY, "CKA_HASH_OF_SUBJECT_PUBLIC_KEY", AttributeKind::Bytes},
    {CKA_HASH_OF_ISSUER_PUBLIC_KEY, "CKA_HASH_OF_ISSUER_PUBLIC_KEY", AttributeKind::Bytes},
    {CKA_CHECK_VALUE, "CKA_CHECK_VALUE", AttributeKind::Bytes},
    {CKA_KEY_TYPE, "CKA_KEY_TYPE", AttributeKind::Number},
    {CKA_SUBJECT, "CKA_SUBJECT", AttributeKind::Bytes},
    {CKA_ID, "CKA_ID", AttributeKind::Bytes},
    {CKA_SENSITIVE, "CKA_SENSITIVE", AttributeKind::Boolean},
    {CKA_ENCRYPT, "CKA_ENCRYPT", AttributeKind::Boolean},
    {CKA_DECRYPT, "CKA_DECRYPT", AttributeKind::Boolean},
    {CKA_WRAP, "CKA_WRAP", AttributeKind::Boolean},
    {CKA_UNWRAP, "CKA_UNWRAP", AttributeKind::Boolean},
    {CKA_SIGN, "CKA_SIGN", AttributeKind::Boolean},
    {CKA_SIGN_RECOVER, "CKA_SIGN_RECOVER", AttributeKind::Boolean},
    {CKA_VERIFY, "CKA_VERIFY", AttributeKind::Boolean},
    {CKA_VERIFY_RECOVER, "CKA_VERIFY_RECOVER", AttributeKind::Boolean},
    {CKA_DERIVE, "CKA_DERIVE", AttributeKind::Boolean},
    {CKA_START_DATE, "CKA_START_DATE", AttributeKind::Bytes},
    {CKA_END_DATE, "CKA_END_DATE", AttributeKind::Bytes},
    {CKA_MODULUS, "CKA_MODULUS", AttributeKind::Bytes},
    {CKA_MODULUS_BITS, "CKA_MODULUS_BITS", AttributeKind::Number},
    {CKA_PUBLIC_EXPONENT, "CKA_PUBLIC_EXPONENT", AttributeKind::Bytes},
    {CKA_PRIVATE_EXPONENT, "CKA_PRIVATE_EXPONENT", AttributeKind::Bytes},
    {CKA_PRIME_1, "CKA_PRIME_1", AttributeKind::Bytes},
    {CKA_PRIME_2, "CKA_PRIME_2", AttributeKind::Bytes},
    {CKA_EXPONENT_1, "CKA_EXPONENT_1", AttributeKind::Bytes},
    {CKA_EXPONENT_2, "CKA_EXPONENT_2", AttributeKind::Bytes},
    {CKA_COEFFICIENT, "CKA_COEFFICIENT", AttributeKind::Bytes},
    {CKA_VALUE_LEN, "CKA_VALUE_LEN", AttributeKind::Number},
    {CKA_EXTRACTABLE, "CKA_EXTRACTABLE", AttributeKind::Boolean},
    {CKA_LOCAL, "CKA_LOCAL", AttributeKind::Boolean},
    {CKA_NEVER_EXTRACTABLE, "CKA_NEVER_EXTRACTABLE", AttributeKind::Boolean},
    {CKA_ALWAYS_SENSITIVE, "CKA_ALWAYS_SENSITIVE", AttributeKind::Boolean},
    {CKA_KEY_GEN_MECHANISM, "CKA_KEY_GEN_MECHANISM", AttributeKind::Number},
    {CKA_MODIFIABLE, "CKA_MODIFIABLE", AttributeKind::Boolean},
    {CKA_EC_PARAMS, "CKA_EC_PARAMS", AttributeKind::Bytes},
    {CKA_EC_POINT, "CKA_EC_POINT", AttributeKind::Bytes},
    {CKA_ALWAYS_AUTHENTICATE, "CKA_ALWAYS_AUTHENTICATE", AttributeKind::Boolean},
    {CKA_WRAP_WITH_TRUSTED, "CKA_WRAP_WITH_TRUSTED", AttributeKind::Boolean},
    {CKA_LISTED_KEY, "CKA_LISTED_KEY", AttributeKind::Boolean},
    {CKA_CONTAINER_NAME, "CKA_CONTAINER_NAME", AttributeKind::Bytes},
};

const AttributeInfo* Find(CK_ATTRIBUTE_TYPE type) {
  for (const AttributeInfo& info : kAttributes) {
    if (info.type == type) return &info;
  }
  return nullptr;
}

}  // namespace

// An unlisted type counts as Bytes, the kind without a length rule, so TemplateToMap accepts it at
// whatever size it comes.
AttributeKind KindOf(CK_ATTRIBUTE_TYPE type) {
  const AttributeInfo* info = Find(type);
  return info ? info->kind : AttributeKind::Bytes;
}

// Goes by the type alone. PKCS #11 also uses CKA_VALUE for a certificate's body, so a caller has
// to know the object's class before it takes true to mean a secret.
bool IsPrivateKeyComponent(CK_ATTRIBUTE_TYPE type) {
  switch (type) {
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
    case CKA_VALUE:
      return true;
    default:
      return false;
  }
}

std::string AttributeName(CK_ATTRIBUTE_TYPE type) {
  const AttributeInfo* info = Find(type);
  if (info) return info->name;
  // Room for 0x, the sixteen digits of a 64-bit long and the closing zero, 19 characters. Eight
  // digits are the least: 0x1234 becomes 0x00001234.
  char text[24];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(type));
  return text;
}

SecureBytes BooleanValue(bool value) { return SecureBytes(1, value ? CK_TRUE : CK_FALSE); }

SecureBytes NumberValue(CK_ULONG value) { return MakeBytes(&value, sizeof(value)); }

bool ReadBoolean(const SecureBytes& value, bool* result) {
  if (value.size() != sizeof(CK_BBOOL)) return false;
  *result = value[0] == CK_TRUE;
  return true;
}

// The size test has to come first, as the copy takes a full CK_ULONG. With memcpy the stored bytes
// need no particular alignment; on false, the result is untouched.
bool ReadNumber(const SecureBytes& value, CK_ULONG* result) {
  if (value.size() != sizeof(CK_ULONG)) return false;
  std::memcpy(result, value.data(), sizeof(CK_ULONG));
  return true;
}

// Adds to the map without emptying it, and a type given twice keeps its last value. Entries are
// stored as they pass, so a failure at the third leaves the first two in the map.
CK_RV TemplateToMap(const CK_ATTRIBUTE* attributes, CK_ULONG count, AttributeMap* map) {
  if (count > 0 && !attributes) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < count; ++i) {
    const CK_ATTRIBUTE& a = attributes[i];
    // A null value of length zero passes this test. For a Bytes type it becomes an empty value; a
    // Boolean or Number type then fails on its length.
    if (!a.pValue && a.ulValueLen > 0) return CKR_ARGUMENTS_BAD;
    AttributeKind kind = KindOf(a.type);
    if (kind == AttributeKind::Boolean && a.ulValueLen != sizeof(CK_BBOOL)) {
      return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (kind == AttributeKind::Number && a.ulValueLen != sizeof(CK_ULONG)) {
      return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    (*map)[a.type] = MakeBytes(a.pValue, a.ulValueLen);
  }
  return CKR_OK;
}

}  // namespace qzr::softtoken
