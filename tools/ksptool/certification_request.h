// The PKCS #10 CertificationRequest of `request`: the to-be-signed part is built here,
// signed by the key on the token through SignHash, and put together with the signature.
#pragma once

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/digest_algorithm.h"
#include "tools/ksptool/public_key.h"

// CertificationRequestInfo: version 1, the subject, the key, no attributes.
Bytes CertificationRequestInfo(const Bytes& subjectName, const CPublicKey& key);
// The request: the info, the key's signature algorithm with that digest, and the signature
// value (for ECDSA the DER Ecdsa-Sig-Value).
Bytes AssembleCertificationRequest(const Bytes& info, const CPublicKey& key,
                                   const DigestAlgorithm& digest, const Bytes& signature);
