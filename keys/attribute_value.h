// Reading attribute values of token objects.
#pragma once

#include "cryptoki/pkcs11_types.h"
#include "encoding/secure_buffer.h"

// A length that C_GetAttributeValue reported and that can size a buffer; the module
// reports CK_UNAVAILABLE_INFORMATION for an attribute it cannot give.
bool IsUsableLength(CK_ULONG length);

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
