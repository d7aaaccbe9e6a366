// DeleteKey's work: the key pair must still be on its token, the token logged in, and
// then the token destroys it.
#include "auth/token_login.h"
#include "cryptoki/cryptoki_library.h"
#include "cryptoki/cryptoki_token.h"
#include "keys/key_operations.h"
#include "operations/key_operation_support.h"

namespace key_operations {

SECURITY_STATUS DeleteKey(CKspKey& key, DWORD flags) {
  CCryptokiToken* token = CCryptokiLibrary::Instance()->FindToken(key.GetSlotId());
  if (!token || !token->GetKeyPair(key.GetName())) return NTE_BAD_KEYSET;
  const DWORD silent = (flags | key.GetFlags()) & NCRYPT_SILENT_FLAG;
  const SECURITY_STATUS login =
      LoginToStatus(CTokenLogin(*token, key.GetWindow(), silent).Run());
  if (login != ERROR_SUCCESS) return login;
  return ToStatus(token->DeleteKeyPair(key.GetName()));
}

}  // namespace key_operations
