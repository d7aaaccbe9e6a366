// Turning a handle value given by CNG back into the object it stands for.
#pragma once

#include "keys/ksp_key.h"
#include "platform/cng.h"
#include "provider/ksp_provider.h"

// Null unless the value is the address of a live object of that kind. A freed or forged
// value is refused by the live-object set before any of its memory is read; a live object
// of the other kind is refused by its tag.
CKspProvider* ProviderFromHandle(NCRYPT_PROV_HANDLE handle);
CKspKey* KeyFromHandle(NCRYPT_KEY_HANDLE handle);

// The same checks for the free entries, which also take the object out of the live set:
// a non-null result is the caller's to delete, and no other caller gets it.
CKspProvider* WithdrawProvider(NCRYPT_PROV_HANDLE handle);
CKspKey* WithdrawKey(NCRYPT_KEY_HANDLE handle);
