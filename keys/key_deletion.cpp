// DeleteKey's work: the key pair must still be on its token, the token logged in, and
// then the token destroys it.
#include "auth/token_login.h"
#include "cryptoki/cryptoki_library.h"
#include "keys/key_operations.h"
#include "operations/key_operation_support.h"

namespace key_operations {

SECURITY_STATUS DeleteKey(CKspKey& key, DWORD flags) {
  CCryptokiLibrary& library = *CCryptokiLibrary::Instance();
  if (!library.GetKeyPair(key.GetSlotId(), key.GetName())) return NTE_BAD_KEYSET;
  const DWORD silent = (flags | key.GetFlags()) & NCRYPT_SILENT_FLAG;
  const SECURITY_STATUS login =
      LoginToStatus(CTokenLogin::RunOnSlot(library, key.GetSlotId(), key.GetWindow(), silent));
  if (login != ERROR_SUCCESS) return login;
  return ToStatus(library.DeleteKeyPair(key.GetSlotId(), key.GetName()));
}

}  // namespace key_operations
