// FinalizeKey's work: choose a token once, log in, have the token generate the pair.
#include "auth/token_login.h"
#include "cryptoki/cryptoki_library.h"
#include "cryptoki/cryptoki_token.h"
#include "keys/key_operations.h"
#include "operations/key_operation_support.h"

namespace key_operations {

namespace {

SECURITY_STATUS GenerateForKey(CKspKey& key, DWORD flags) REQUIRES(key.GetFinalizeMutex()) {
  const DWORD silent = flags & NCRYPT_SILENT_FLAG;
  CCryptokiLibrary& library = *CCryptokiLibrary::Instance();
  // Without a module no token will ever appear: asking for one would never end well.
  if (!library.IsLoaded()) return NTE_PROVIDER_DLL_FAIL;
  if (key.GetSlotId() == CKspKey::kNoSlot) {
    CK_SLOT_ID slotId = 0;
    const SECURITY_STATUS selected = ToStatus(library.SelectToken(silent, &slotId));
    if (selected != ERROR_SUCCESS) return selected;
    // Kept at once: a retry after a failed login or generation stays on this token.
    key.SetSlotId(slotId);
  }
  CCryptokiToken* token = nullptr;
  SECURITY_STATUS status = FindKeyToken(library, key, &token);
  if (status != ERROR_SUCCESS) return status;
  status = LoginToStatus(CTokenLogin(*token, key.GetWindow(), silent).Run());
  if (status != ERROR_SUCCESS) return status;
  CKeyGenerationRequest request;
  request.curve = key.GetCurve();
  request.modulusBits = key.GetKeyLength();
  request.allowSigning = key.GetAllowSigning();
  request.allowDecryption = key.GetAllowDecryption();
  return ToStatus(token->GenerateKeyPair(key.GetName(), request));
}

}  // namespace

SECURITY_STATUS FinalizeKey(CKspKey& key, DWORD flags) {
  CStdMutexLock lock(key.GetFinalizeMutex());
  if (key.IsFinalized()) return NTE_INVALID_HANDLE;
  const SECURITY_STATUS status = GenerateForKey(key, flags);
  if (status == ERROR_SUCCESS) key.MarkFinalized();
  return status;
}

}  // namespace key_operations
