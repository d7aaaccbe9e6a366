/*
 * Builds the DER structure from the inside out: the algorithm name selects a dotted identifier
 * from a table, its encoding is paired with a NULL in the inner SEQUENCE, and that is joined with
 * the hash's OCTET STRING in the outer one. A null name bypasses all of this and passes the hash
 * through.
 */
#include "encoding/digest_info.h"

#include "encoding/der_encoder.h"
#include "encoding/oid.h"
#include "encoding/wide_text.h"

namespace {

struct HashAlgorithm {
  const WCHAR* name;
  const char* oid;
};

// Kept as dotted text and converted at each use.
const HashAlgorithm kHashAlgorithms[] = {
    {QZR_W("MD5"), "1.2.840.113549.2.5"},
    {QZR_W("SHA1"), "1.3.14.3.2.26"},
    {QZR_W("SHA256"), "2.16.840.1.101.3.4.2.1"},
    {QZR_W("SHA384"), "2.16.840.1.101.3.4.2.2"},
    {QZR_W("SHA512"), "2.16.840.1.101.3.4.2.3"},
};

constexpr uint32_t kOctetString = 0x04;
constexpr uint32_t kNull = 0x05;
constexpr uint32_t kObjectIdentifier = 0x06;
// Tag number 16 with the constructed bit 0x20 set.
constexpr uint32_t kSequence = 0x30;

const HashAlgorithm* FindHashAlgorithm(const WCHAR* name) {
  for (const HashAlgorithm& algorithm : kHashAlgorithms) {
    if (SameText(algorithm.name, name)) {
      return &algorithm;
    }
  }
  return nullptr;
}

// A DER element is never empty, so an empty result means memory ran out.
bool Encode(uint32_t identifier, const CSecureBuffer& contents, CSecureBuffer& element) {
  element = EncodeDerElement(identifier, contents);
  return element.GetLength() != 0;
}

// The element of first followed by second.
bool EncodeBoth(uint32_t identifier, const CSecureBuffer& first, const CSecureBuffer& second,
                CSecureBuffer& element) {
  element = EncodeDerElement(identifier, first, second);
  return element.GetLength() != 0;
}

}  // namespace

SECURITY_STATUS BuildDigestInfo(const CSecureBuffer& hash,
                                const BCRYPT_PKCS1_PADDING_INFO& padding,
                                CSecureBuffer& output) {
  if (padding.pszAlgId == nullptr) {
    // The token pads the bare hash.
    output = hash;
    return ERROR_SUCCESS;
  }
  const HashAlgorithm* algorithm = FindHashAlgorithm(padding.pszAlgId);
  CSecureBuffer oid;
  if (algorithm == nullptr || !EncodeOid(algorithm->oid, oid)) {
    return NTE_INTERNAL_ERROR;
  }
  CSecureBuffer oidElement, nullElement, algorithmId, digest, digestInfo;
  // Each step uses the elements before it, and && stops at the first failure, so an empty element
  // is never wrapped into a larger one. For SHA256 and a 32-byte hash the sizes are 11 for the
  // identifier, 2 for the NULL (05 00), 15 for the inner SEQUENCE, 34 for the digest and 51 in
  // total.
  const bool built = Encode(kObjectIdentifier, oid, oidElement) &&
                     Encode(kNull, CSecureBuffer(), nullElement) &&
                     EncodeBoth(kSequence, oidElement, nullElement, algorithmId) &&
                     Encode(kOctetString, hash, digest) &&
                     EncodeBoth(kSequence, algorithmId, digest, digestInfo);
  if (!built) {
    return NTE_NO_MEMORY;
  }
  // Assigned only once the whole structure exists.
  output = digestInfo;
  return ERROR_SUCCESS;
}
