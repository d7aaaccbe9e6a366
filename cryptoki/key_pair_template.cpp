/*
 * Collects the attributes of a public and a private key template, then passes both to the module
 * in one call. Attributes are appended in the order of the Add calls and hold pointers, not
 * values, so this object and the buffers given to it must stay alive and unchanged until Generate
 * returns.
 */
#include "cryptoki/key_pair_template.h"

#include "cryptoki/cryptoki_call.h"

namespace {

// Room for the longest template of either profile without a second allocation.
constexpr size_t kTypicalAttributes = 12;

CK_BYTE_PTR Bytes(const CSecureBuffer& buffer) { return const_cast<uint8_t*>(buffer.GetData()); }

}  // namespace

CKeyPairTemplate::CKeyPairTemplate(const CKeyGenerationRequest& request)
    : m_request(request),
      m_keyType(request.curve ? CKK_EC : CKK_RSA),
      m_modulusBits(request.modulusBits) {
  // A copy of our own: the module's template parameters are not const, and the curve
  // table lies in read-only memory.
  if (IsEc()) {
    // A constructor has no result to return, so a failed copy is noticed later, by the length
    // comparison in Generate.
    m_ecParameters = CSecureBuffer(request.curve->namedCurve,
                                   static_cast<uint32_t>(request.curve->namedCurveLength));
  }
  m_attributes[kPublicKey].reserve(kTypicalAttributes);
  m_attributes[kPrivateKey].reserve(kTypicalAttributes);
}

// Only the pointer is stored: a value on the caller's stack would dangle by the time Generate
// runs.
void CKeyPairTemplate::Add(Side side, CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG length) {
  m_attributes[side].push_back(CK_ATTRIBUTE{type, value, length});
}

// All flags of both templates share two members, so neither may ever be modified.
void CKeyPairTemplate::AddFlag(Side side, CK_ATTRIBUTE_TYPE type, bool value) {
  Add(side, type, value ? &m_true : &m_false, sizeof(CK_BBOOL));
}

void CKeyPairTemplate::AddBytes(Side side, CK_ATTRIBUTE_TYPE type, const CSecureBuffer& value) {
  Add(side, type, Bytes(value), value.GetLength());
}

// The side indexes the classes and the templates alike: kPrivateKey is 1, which selects
// CKO_PRIVATE_KEY and the second template.
void CKeyPairTemplate::AddClass(Side side) {
  Add(side, CKA_CLASS, &m_classes[side], sizeof(CK_OBJECT_CLASS));
}

void CKeyPairTemplate::AddKeyType(Side side) {
  Add(side, CKA_KEY_TYPE, &m_keyType, sizeof m_keyType);
}

void CKeyPairTemplate::AddSigningUse(Side side) {
  AddFlag(side, side == kPublicKey ? CKA_VERIFY : CKA_SIGN, m_request.allowSigning);
}

void CKeyPairTemplate::AddDecryptionUse(Side side) {
  if (IsEc()) return;
  AddFlag(side, side == kPublicKey ? CKA_ENCRYPT : CKA_DECRYPT, m_request.allowDecryption);
}

// Adds one attribute for an EC key and one or two for RSA. The exponent is a big-endian byte
// string: 01 00 01 is 65536 + 1.
void CKeyPairTemplate::AddPublicKeySize(bool withExponent) {
  if (IsEc()) {
    AddBytes(kPublicKey, CKA_EC_PARAMS, m_ecParameters);
    return;
  }
  Add(kPublicKey, CKA_MODULUS_BITS, &m_modulusBits, sizeof m_modulusBits);
  if (withExponent) Add(kPublicKey, CKA_PUBLIC_EXPONENT, m_exponent, sizeof m_exponent);
}

CK_RV CKeyPairTemplate::Generate(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* publicKey,
                                 CK_OBJECT_HANDLE* privateKey) {
  // This has to come before the call, or the module would be given incomplete curve parameters.
  if (IsEc() && m_ecParameters.GetLength() != m_request.curve->namedCurveLength) {
    return CKR_HOST_MEMORY;
  }
  CK_MECHANISM mechanism = {IsEc() ? CKM_EC_KEY_PAIR_GEN : CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  std::vector<CK_ATTRIBUTE>& publicTemplate = m_attributes[kPublicKey];
  std::vector<CK_ATTRIBUTE>& privateTemplate = m_attributes[kPrivateKey];
  return CallCryptoki(&CK_FUNCTION_LIST::C_GenerateKeyPair, session, &mechanism,
                      publicTemplate.data(), static_cast<CK_ULONG>(publicTemplate.size()),
                      privateTemplate.data(), static_cast<CK_ULONG>(privateTemplate.size()),
                      publicKey, privateKey);
}
