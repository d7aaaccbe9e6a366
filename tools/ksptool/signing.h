// Signatures made by the key on the token through SignHash, PKCS #1 v1.5 with a
// BCRYPT_PKCS1_PADDING_INFO, PSS with a BCRYPT_PSS_PADDING_INFO or ECDSA without padding
// information, and checked with the exported public key in the tool.
#pragma once

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/digest_algorithm.h"
#include "tools/ksptool/ksp_client_key.h"
#include "tools/ksptool/public_key.h"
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

// ECDSA: the hash as given, no padding information; the provider answers r || s.
Bytes SignHashValueEcdsa(const CKspClientKey& key, const Bytes& hash);

// The hash a certificate, request or signature of the key takes when the command line
// names none: SHA-256 for RSA, the hash of the curve's size for ECDSA.
const DigestAlgorithm& DefaultDigestFor(const CPublicKey& key);

// The signature value of a certificate or request over `tbs`, signed on the token: PKCS #1
// v1.5 as the provider made it, ECDSA as a DER Ecdsa-Sig-Value. It is checked with the
// public key first; `what` names the structure when that check fails.
Bytes SignStructure(const CKspClientKey& key, const CPublicKey& publicKey,
                    const DigestAlgorithm& digest, const Bytes& tbs, const std::string& what);

// The hash a command signs or checks: the file hashed, or with `raw` the file itself,
// which must then have the hash's length.
Bytes HashToSign(const DigestAlgorithm* digest, const Bytes& file, bool raw);
