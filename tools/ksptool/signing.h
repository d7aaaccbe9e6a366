// PKCS #1 v1.5 signatures: made by the key on the token through SignHash with a
// BCRYPT_PKCS1_PADDING_INFO, checked with the exported public key in the tool.
#pragma once

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/digest_algorithm.h"
#include "tools/ksptool/ksp_client_key.h"
#include "tools/ksptool/rsa_public_key.h"

// With a digest the provider wraps the hash in a DigestInfo naming it; without one
// (pszAlgId null) the bare hash value is signed.
Bytes SignHashValue(const CKspClientKey& key, const DigestAlgorithm* digest, const Bytes& hash);
bool VerifyHashValue(const CRsaPublicKey& key, const DigestAlgorithm* digest, const Bytes& hash,
                     const Bytes& signature);

// The hash a command signs or checks: the file hashed, or with `raw` the file itself,
// which must then have the hash's length.
Bytes HashToSign(const DigestAlgorithm* digest, const Bytes& file, bool raw);
