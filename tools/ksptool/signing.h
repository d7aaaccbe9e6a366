// Signatures made by the key on the token through SignHash, PKCS #1 v1.5 with a
// BCRYPT_PKCS1_PADDING_INFO or PSS with a BCRYPT_PSS_PADDING_INFO, and checked with the
// exported public key in the tool.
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

// PSS with MGF1 of the same hash and a salt of saltLength bytes; libgcrypt checks it.
Bytes SignHashValuePss(const CKspClientKey& key, const DigestAlgorithm& digest, const Bytes& hash,
                       uint32_t saltLength);
bool VerifyHashValuePss(const CRsaPublicKey& key, const DigestAlgorithm& digest, const Bytes& hash,
                        uint32_t saltLength, const Bytes& signature);

// The hash a command signs or checks: the file hashed, or with `raw` the file itself,
// which must then have the hash's length.
Bytes HashToSign(const DigestAlgorithm* digest, const Bytes& file, bool raw);
