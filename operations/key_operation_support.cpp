/*
 * Holds the steps that operations on a key handle have in common. Decrypt shows the usual order:
 * check the padding, find the token, log in, size the output buffer with TokenRoom, and turn the
 * token's result into a status.
 */
#include "operations/key_operation_support.h"

#include "auth/token_login.h"
#include "cryptoki/check_ck_rv.h"
#include "cryptoki/cryptoki_token.h"
#include "cryptoki/mechanism.h"

namespace {

// Far beyond any RSA modulus a token handles.
constexpr uint32_t kMaxTokenRoom = 0x10000;

// Takes the status straight from the translation, where ToStatus goes through the last-error
// value.
SECURITY_STATUS PaddingStatus(const CTokenResult& usable) {
  return usable.IsOk() ? ERROR_SUCCESS
                       : static_cast<SECURITY_STATUS>(TranslateTokenResult(usable));
}

}  // namespace

SECURITY_STATUS ToStatus(CK_RV result) {
  if (CheckCkRv(result)) return ERROR_SUCCESS;
  // Nothing may come between the check and this read, since another call could overwrite the
  // last-error value.
  return static_cast<SECURITY_STATUS>(GetLastError());
}

SECURITY_STATUS ToStatus(const CTokenResult& result) {
  if (CheckTokenResult(result)) return ERROR_SUCCESS;
  return static_cast<SECURITY_STATUS>(GetLastError());
}

SECURITY_STATUS LoginToStatus(const CTokenResult& result) {
  // The code is compared before ToStatus sees it, so this login outcome counts as success whatever
  // the general translation makes of it.
  return result == CKR_USER_ALREADY_LOGGED_IN ? ERROR_SUCCESS : ToStatus(result);
}

SECURITY_STATUS FindKeyToken(CCryptokiLibrary& library, const CKspKey& key,
                             CCryptokiToken** token) {
  *token = library.FindToken(key.GetSlotId());
  return *token ? ERROR_SUCCESS : ToStatus(CKR_SLOT_ID_INVALID);
}

CCryptokiKeyPairRef FindKeyPairOfKey(const CKspKey& key) {
  CCryptokiToken* token = CCryptokiLibrary::Instance()->FindToken(key.GetSlotId());
  return token ? token->GetKeyPair(key.GetName()) : CCryptokiKeyPairRef{};
}

SECURITY_STATUS LogInForKey(CCryptokiToken& token, const CKspKey& key) {
  // The window is read at each login, so one set after the handle was opened is used from the next
  // login on.
  return LoginToStatus(
      CTokenLogin(token, key.GetWindow(), key.GetFlags() & NCRYPT_SILENT_FLAG).Run());
}

uint32_t TokenRoom(DWORD callerRoom) {
  // An offer of 256 bytes stays 256; 0xFFFFFFFF is cut to 65536.
  return callerRoom < kMaxTokenRoom ? callerRoom : kMaxTokenRoom;
}

SECURITY_STATUS CheckPadding(const void* paddingInfo, DWORD flags) {
  // The mechanism is built only to learn whether it can be, then dropped.
  CMechanism mechanism;
  return PaddingStatus(mechanism.BuildRsa(paddingInfo, flags));
}

SECURITY_STATUS CheckEcdsaPadding(DWORD flags) {
  CMechanism mechanism;
  return PaddingStatus(mechanism.BuildEcdsa(flags));
}
