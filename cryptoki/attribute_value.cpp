/*
 * Reads attributes of token objects through CallCryptoki and holds a reported length to a limit
 * before a buffer is sized by it. ReadAttributeValue does this for one attribute of variable
 * length, and ReadEcCurve builds on it to look up the curve in CKA_EC_PARAMS. No state is kept
 * between calls.
 */
#include "cryptoki/attribute_value.h"

#include "cryptoki/cryptoki_call.h"
#include "encoding/ec_curve.h"

namespace {

constexpr CK_ULONG kMostCertificateLength = 0x100000;
// Eight times the modulus of a 16384-bit key.
constexpr CK_ULONG kMostOtherLength = 0x4000;

}  // namespace

CK_ULONG MostAttributeLength(CK_ATTRIBUTE_TYPE type) {
  return type == CKA_VALUE ? kMostCertificateLength : kMostOtherLength;
}

bool IsUsableLength(CK_ATTRIBUTE_TYPE type, CK_ULONG length) {
  // A length of 0 is usable: an empty attribute counts as read.
  return length != CK_UNAVAILABLE_INFORMATION && length <= MostAttributeLength(type);
}

bool IsAttributeDelivered(CK_RV rv, const CK_ATTRIBUTE& attribute) {
  // After CKR_ATTRIBUTE_SENSITIVE, an attribute with length 20 counts as delivered, while its
  // neighbour marked CK_UNAVAILABLE_INFORMATION does not.
  const bool perAttribute = rv == CKR_OK || rv == CKR_ATTRIBUTE_SENSITIVE ||
                            rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_BUFFER_TOO_SMALL;
  return perAttribute && IsUsableLength(attribute.type, attribute.ulValueLen);
}

CK_RV ReadAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                         CK_ATTRIBUTE_TYPE type, CSecureBuffer& value) {
  CK_ATTRIBUTE attribute = {type, nullptr, 0};
  CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetAttributeValue, session, object, &attribute,
                          static_cast<CK_ULONG>(1));
  if (rv != CKR_OK) return rv;
  if (!IsUsableLength(type, attribute.ulValueLen)) return CKR_ATTRIBUTE_TYPE_INVALID;
  // The cast loses nothing where CK_ULONG is 64 bits, since the check above limits the length to
  // at most 0x100000.
  const uint32_t length = static_cast<uint32_t>(attribute.ulValueLen);
  CSecureBuffer read;
  uint8_t* data = read.SetLength(length);
  if (!data) return CKR_HOST_MEMORY;
  attribute.pValue = data;
  rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetAttributeValue, session, object, &attribute,
                    static_cast<CK_ULONG>(1));
  if (rv != CKR_OK) return rv;
  // The length query may announce more than the second call writes: with 72 announced and 70
  // written, the buffer is cut to 70 so that no unwritten tail is passed on.
  if (attribute.ulValueLen < length) read.SetLength(static_cast<uint32_t>(attribute.ulValueLen));
  value = read;
  return CKR_OK;
}

CK_RV ReadBooleanPair(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                      CK_ATTRIBUTE_TYPE firstType, bool* first,
                      CK_ATTRIBUTE_TYPE secondType, bool* second) {
  CK_BBOOL firstByte = CK_FALSE;
  CK_BBOOL secondByte = CK_FALSE;
  CK_ATTRIBUTE attributes[] = {
      {firstType, &firstByte, sizeof(firstByte)},
      {secondType, &secondByte, sizeof(secondByte)},
  };
  const CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_GetAttributeValue, session, object,
                                attributes, static_cast<CK_ULONG>(2));
  // One unreadable attribute fails the call for both. Neither output is then written, so the
  // caller must give both a value beforehand.
  if (rv == CKR_OK) {
    *first = firstByte == CK_TRUE;
    *second = secondByte == CK_TRUE;
  }
  return rv;
}

const EcCurve* ReadEcCurve(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
  CSecureBuffer parameters;
  if (ReadAttributeValue(session, object, CKA_EC_PARAMS, parameters) != CKR_OK) return nullptr;
  return FindEcCurveByParameters(parameters.GetData(), parameters.GetLength());
}
