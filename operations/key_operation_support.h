// What signing and decryption share on the key handle's side.
#pragma once

#include "cryptoki/cryptoki_library.h"
#include "cryptoki/token_result.h"
#include "keys/ksp_key.h"
#include "platform/cng.h"

// A token result as the CNG caller gets it: 0, or the status CheckCkRv (or, for a token
// operation's result, CheckTokenResult) made of it.
SECURITY_STATUS ToStatus(CK_RV result);
SECURITY_STATUS ToStatus(const CTokenResult& result);

// A login's result as the CNG caller gets it: a session that was logged in already is
// what the login was for.
SECURITY_STATUS LoginToStatus(const CTokenResult& result);

// The token object of the key's slot, found once for everything an operation does on the
// token: ERROR_SUCCESS with *token set, or the status of a slot without one.
SECURITY_STATUS FindKeyToken(CCryptokiLibrary& library, const CKspKey& key,
                             CCryptokiToken** token);

// The key pair a handle names, found again on the token object of its slot at every call:
// empty when the slot has no token object or its token no key pair of that name.
CCryptokiKeyPairRef FindKeyPairOfKey(const CKspKey& key);

// The login on demand of the key's token. Silent only when the handle was opened or
// created silent; the flags of the operation call play no part.
SECURITY_STATUS LogInForKey(CCryptokiToken& token, const CKspKey& key);

// The room handed to the token for a caller's output: what the caller offered, but no
// more than any RSA result can take, so a huge length allocates nothing huge.
uint32_t TokenRoom(DWORD callerRoom);

// Padding flags and information that no mechanism can be made of are refused before the
// login, so that nobody is asked for a PIN for a call that cannot work.
SECURITY_STATUS CheckPadding(const void* paddingInfo, DWORD flags);
// The same for an ECDSA signature, which takes no padding: any padding flag but
// BCRYPT_PAD_NONE is refused.
SECURITY_STATUS CheckEcdsaPadding(DWORD flags);
