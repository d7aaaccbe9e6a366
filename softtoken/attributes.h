// Attribute values as the token stores them, and what it knows about each type.
#pragma once

#include <map>
#include <string>

#include "cryptoki/pkcs11_types.h"
#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

using AttributeMap = std::map<CK_ATTRIBUTE_TYPE, SecureBytes>;

enum class AttributeKind { Bytes, Boolean, Number };

AttributeKind KindOf(CK_ATTRIBUTE_TYPE type);

// The secret integers of an RSA private key and the private value (CKA_VALUE) of an EC
// key: never readable, whatever the key says.
bool IsPrivateKeyComponent(CK_ATTRIBUTE_TYPE type);

// "CKA_ID"; a hexadecimal number for types it does not know.
std::string AttributeName(CK_ATTRIBUTE_TYPE type);

SecureBytes BooleanValue(bool value);
SecureBytes NumberValue(CK_ULONG value);

// Reads a value of the platform's CK_BBOOL or CK_ULONG size; false when the stored value
// has another size, as a deliberately malformed attribute may.
bool ReadBoolean(const SecureBytes& value, bool* result);
bool ReadNumber(const SecureBytes& value, CK_ULONG* result);

// Copies a caller's template into a map. Booleans must be one byte and numbers a
// CK_ULONG: CKR_ATTRIBUTE_VALUE_INVALID otherwise; CKR_ARGUMENTS_BAD for a null value
// with a length.
CK_RV TemplateToMap(const CK_ATTRIBUTE* attributes, CK_ULONG count, AttributeMap* map);

}  // namespace qzr::softtoken
