// The operations on the key pair behind a handle, for the key entries of the function
// table: signing, decryption and the public key export. The entries have checked the
// handle, the pointers and the key pair's usage (keys/key_operations.h) before these run.
#pragma once

#include "keys/key_operations.h"
#include "keys/ksp_key.h"
#include "platform/cng.h"

namespace key_operations {

// *signatureLength: in, the room at signature; out, the signature's length. The facts are
// those the entry checked: whether the key is an ECDSA key decides how it signs.
SECURITY_STATUS SignHash(CKspKey& key, const KeyPairFacts& facts, void* paddingInfo,
                         const BYTE* hash, DWORD hashLength, BYTE* signature,
                         DWORD* signatureLength, DWORD flags);
// A null output is a size query. *outputLength: in, the room; out, the plaintext length.
SECURITY_STATUS Decrypt(CKspKey& key, void* paddingInfo, const BYTE* input, DWORD inputLength,
                        BYTE* output, DWORD* outputLength, DWORD flags);
// The public-key blob types of ExportKey: PUBLICBLOB is the key's own kind, the others
// name the algorithm, and a key of the other algorithm cannot give them.
enum class PublicBlob { kOwn, kRsa, kEcc };

// A null output is a size query. *outputLength: in, the room; out, the blob size.
SECURITY_STATUS ExportPublicKey(CKspKey& key, PublicBlob blob, BYTE* output,
                                DWORD* outputLength);

}  // namespace key_operations
