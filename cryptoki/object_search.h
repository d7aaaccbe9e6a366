// One object search on a session: C_FindObjectsInit, one C_FindObjects, and
// C_FindObjectsFinal whenever the search was started.
#pragma once

#include <vector>

#include "cryptoki/pkcs11_types.h"

// At most `limit` handles, none of them CK_INVALID_HANDLE, however many the module
// reports; a failure of the search or of its end is the result, and no handle is given
// then.
CK_RV FindObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE* search, CK_ULONG searchCount,
                  CK_ULONG limit, std::vector<CK_OBJECT_HANDLE>& handles);
