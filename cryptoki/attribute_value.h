// Reading attribute values of token objects.
#pragma once

#include "cryptoki/pkcs11_types.h"
#include "encoding/secure_buffer.h"

struct EcCurve;

// The longest value of an attribute the provider reads: a certificate (CKA_VALUE) up to
// 1 MiB, an identifier, name or modulus a few KiB. A module claiming more is not believed,
// and no buffer of the size it claims is made.
CK_ULONG MostAttributeLength(CK_ATTRIBUTE_TYPE type);

// A length that C_GetAttributeValue reported for an attribute of that type and that can
// size a buffer; the module reports CK_UNAVAILABLE_INFORMATION for an attribute it cannot
// give, and a length beyond MostAttributeLength is a failed read.
bool IsUsableLength(CK_ATTRIBUTE_TYPE type, CK_ULONG length);

// Whether a C_GetAttributeValue call with several attributes delivered this one: the
// per-attribute failures still fill the others, any other failure fills nothing.
bool IsAttributeDelivered(CK_RV rv, const CK_ATTRIBUTE& attribute);

// A value of variable length, in two calls: the length, then the value. On failure the
// value is left as it was.
CK_RV ReadAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                         CK_ATTRIBUTE_TYPE type, CSecureBuffer& value);

// Two CK_BBOOL attributes in one call; each counts as true only when the call succeeded
// and its byte is 1.
CK_RV ReadBooleanPair(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                      CK_ATTRIBUTE_TYPE firstType, bool* first,
                      CK_ATTRIBUTE_TYPE secondType, bool* second);

// The curve an EC key object names in CKA_EC_PARAMS; null when it cannot be read or names
// none of the curves the provider serves.
const EcCurve* ReadEcCurve(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
