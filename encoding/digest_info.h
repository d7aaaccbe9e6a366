// The PKCS #1 DigestInfo that a hash is wrapped in before a PKCS #1 v1.5 signature.
#pragma once

#include "encoding/secure_buffer.h"
#include "platform/cng.h"

// With a null pszAlgId the output is the bare hash. Otherwise the algorithm ("MD5",
// "SHA1", "SHA256", "SHA384", "SHA512", compared exactly) names the object identifier of
// SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING hash }; the hash length is not checked
// against the algorithm. Another name gives NTE_INTERNAL_ERROR and an exhausted heap
// NTE_NO_MEMORY, each with the output untouched.
SECURITY_STATUS BuildDigestInfo(const CSecureBuffer& hash,
                                const BCRYPT_PKCS1_PADDING_INFO& padding,
                                CSecureBuffer& output);
