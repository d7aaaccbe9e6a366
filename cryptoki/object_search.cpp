/*
 * Runs one search from start to end on a session and fills the caller's list only when all three
 * calls succeed.
 */
#include "cryptoki/object_search.h"

#include "cryptoki/cryptoki_call.h"
#include "cryptoki/module_answers.h"

CK_RV FindObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE* search, CK_ULONG searchCount,
                  CK_ULONG limit, std::vector<CK_OBJECT_HANDLE>& handles) {
  handles.clear();
  CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_FindObjectsInit, session, search, searchCount);
  if (rv != CKR_OK) return rv;
  // Zeroed, so that handles the module reports but never wrote read as invalid.
  std::vector<CK_OBJECT_HANDLE> room(limit, CK_INVALID_HANDLE);
  CK_ULONG count = 0;
  rv = CallCryptoki(&CK_FUNCTION_LIST::C_FindObjects, session, room.data(), limit, &count);
  // Ends the search before either result is looked at, since a session left with a search open
  // refuses the next one with CKR_OPERATION_ACTIVE.
  const CK_RV finalRv = CallCryptoki(&CK_FUNCTION_LIST::C_FindObjectsFinal, session);
  if (rv != CKR_OK) return rv;
  if (finalRv != CKR_OK) return finalRv;
  handles = FoundObjects(room.data(), limit, count);
  return CKR_OK;
}
