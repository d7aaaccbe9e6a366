// Listing the keys of the present tokens for EnumKeys: a snapshot made at the first call
// of an enumeration, handed out one key name record per call.
#pragma once

#include "platform/cng.h"

namespace key_operations {

// *state: null at the first call, which takes the snapshot; then what the previous call
// left there. Both the state and each *keyName are single blocks of the process heap,
// released with FreeBuffer. NTE_NO_MORE_ITEMS after the last key; when the first call
// finds no key nothing is allocated and *state stays null. A state that is not one of
// ours: NTE_INVALID_PARAMETER.
SECURITY_STATUS EnumKeys(const WCHAR* scope, NCryptKeyName** keyName, void** state);

}  // namespace key_operations
