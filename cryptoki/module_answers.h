// The counts a PKCS #11 module hands back, checked before they are used: the module is
// someone else's code, and a count it reports may exceed what it was asked for or what
// it wrote.
#pragma once

#include <vector>

#include "cryptoki/pkcs11_types.h"

// Most slots and mechanisms a module is believed to have; a size query answering more is
// cut to this many, and the call that fills the list then says how many there really are.
constexpr CK_ULONG kMostSlots = 256;
constexpr CK_ULONG kMostMechanisms = 1024;

// A count no larger than the room it describes.
CK_ULONG BoundedCount(CK_ULONG reported, CK_ULONG room);

// The handles of one C_FindObjects answer into `room` handles that were zeroed before the
// call: no more than the room, however many the module reported, and none that is
// CK_INVALID_HANDLE (which a count beyond what the module wrote finds).
std::vector<CK_OBJECT_HANDLE> FoundObjects(const CK_OBJECT_HANDLE* handles, CK_ULONG room,
                                           CK_ULONG reported);
