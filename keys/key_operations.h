// The key-side work behind the key entries of the function table. The entries check
// handles, pointers, lengths and flags; everything that needs a key pair on a token is
// asked here, one function per operation. Signing, decryption and the public key export
// are in operations/key_pair_operations.h.
#pragma once

#include <cstdint>

#include "keys/ksp_key.h"
#include "platform/cng.h"

namespace key_operations {

// What the signing and decryption entries check before any token work.
struct KeyPairFacts {
  bool canSign;
  bool canDecrypt;
  DWORD keyLengthBits;
  // To the bit, where keyLengthBits counts whole bytes of the modulus.
  DWORD exactKeyLengthBits;
  // A signature's length: the modulus's for RSA, r || s for ECDSA.
  DWORD signatureLengthBits;
  // An ECDSA key: it signs hashes without padding and never decrypts.
  bool ecdsa;
};

// Which key property a lookup found; its meaning belongs to the key side.
typedef uint32_t KeyPropertyId;

// Searches the present tokens; on success *key is a new, finalized handle object.
SECURITY_STATUS OpenKeyByName(const WCHAR* name, DWORD legacyKeySpec, DWORD flags, CKspKey** key);

// The key pair behind the handle, found again by slot and name.
SECURITY_STATUS GetKeyPairFacts(const CKspKey& key, KeyPairFacts* facts);

// Property lookup: the value's size in bytes and which value it is.
SECURITY_STATUS GetKeyPropertyInfo(const CKspKey& key, const WCHAR* name, DWORD flags, DWORD* size,
                                   KeyPropertyId* which);
// Writes exactly `size` bytes, the size the lookup reported.
SECURITY_STATUS GetKeyProperty(const CKspKey& key, KeyPropertyId which, BYTE* output, DWORD size);
SECURITY_STATUS SetKeyProperty(CKspKey& key, const WCHAR* name, const BYTE* input, DWORD inputSize,
                               DWORD flags);

// Generates the key pair of a handle made by CreatePersistedKey and marks the handle
// finalized, once: a handle finalized meanwhile by another thread gives NTE_INVALID_HANDLE,
// and a name that a key pair of the token has taken meanwhile NTE_EXISTS.
SECURITY_STATUS FinalizeKey(CKspKey& key, DWORD flags);

// Logs in on demand (silent when the flags or the handle ask it) and removes the key pair
// from its token. The entry frees the handle when this succeeds.
SECURITY_STATUS DeleteKey(CKspKey& key, DWORD flags);

}  // namespace key_operations
