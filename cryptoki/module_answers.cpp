/*
 * Trims a module's reported count to the buffer's room, then copies the handles that are not
 * CK_INVALID_HANDLE, in order; 5 reported into room for 3 reads 3.
 */
#include "cryptoki/module_answers.h"

CK_ULONG BoundedCount(CK_ULONG reported, CK_ULONG room) {
  return reported < room ? reported : room;
}

std::vector<CK_OBJECT_HANDLE> FoundObjects(const CK_OBJECT_HANDLE* handles, CK_ULONG room,
                                           CK_ULONG reported) {
  std::vector<CK_OBJECT_HANDLE> found;
  const CK_ULONG count = BoundedCount(reported, room);
  for (CK_ULONG i = 0; i < count; ++i) {
    if (handles[i] != CK_INVALID_HANDLE) found.push_back(handles[i]);
  }
  return found;
}
