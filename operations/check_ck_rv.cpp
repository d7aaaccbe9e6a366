/*
 * Translates PKCS #11 return values into Windows status codes. A value is tested for success
 * first, then for being a Windows status already, and only then looked up in a table, with a
 * general failure as the fallback. CheckCkRv adds the last-error value on top of TranslateCkRv.
 */
#include "operations/check_ck_rv.h"

namespace {

struct CkRvMapping {
  uint32_t ckrv;
  uint32_t status;
};

constexpr uint32_t kNteFail = 0x80090020u;

// Several token codes share one status, so the original code cannot be recovered from the result.
// A code without a row here ends as kNteFail.
constexpr CkRvMapping kMappings[] = {
    {CKR_HOST_MEMORY, 0x8009000Eu},               // NTE_NO_MEMORY
    {CKR_DEVICE_ERROR, 0x80100014u},              // SCARD_F_UNKNOWN_ERROR
    {CKR_DEVICE_MEMORY, 0x80090023u},             // NTE_TOKEN_KEYSET_STORAGE_FULL
    {CKR_DEVICE_REMOVED, 0x80100069u},            // SCARD_W_REMOVED_CARD
    {CKR_ENCRYPTED_DATA_INVALID, 0x80090005u},    // NTE_BAD_DATA
    {CKR_ENCRYPTED_DATA_LEN_RANGE, 0x80090004u},  // NTE_BAD_LEN
    {CKR_FUNCTION_CANCELED, 0x8010006Eu},         // SCARD_W_CANCELLED_BY_USER
    {CKR_PIN_INCORRECT, 0x8010006Bu},             // SCARD_W_WRONG_CHV
    {CKR_PIN_INVALID, 0x8010002Au},               // SCARD_E_INVALID_CHV
    {CKR_PIN_LEN_RANGE, 0x8010002Au},             // SCARD_E_INVALID_CHV
    {CKR_PIN_EXPIRED, 0x8010006Cu},               // SCARD_W_CHV_BLOCKED
    {CKR_PIN_LOCKED, 0x8010006Cu},                // SCARD_W_CHV_BLOCKED
    {CKR_SESSION_HANDLE_INVALID, 0x80100069u},    // SCARD_W_REMOVED_CARD
    {CKR_SIGNATURE_INVALID, 0x80090006u},         // NTE_BAD_SIGNATURE
    {CKR_SIGNATURE_LEN_RANGE, 0x80090004u},       // NTE_BAD_LEN
    {CKR_TOKEN_NOT_PRESENT, 0x80100069u},         // SCARD_W_REMOVED_CARD
    {CKR_TOKEN_NOT_RECOGNIZED, 0x80100065u},      // SCARD_W_UNSUPPORTED_CARD
    {CKR_USER_NOT_LOGGED_IN, 0x8010006Au},        // SCARD_W_SECURITY_VIOLATION
    {CKR_WRAPPED_KEY_INVALID, 0x80090005u},       // NTE_BAD_DATA
    {CKR_WRAPPED_KEY_LEN_RANGE, 0x80090004u},     // NTE_BAD_LEN
    // The login path reports a locked PIN with the token flag's number.
    {CKF_USER_PIN_LOCKED, 0x8010006Cu},           // SCARD_W_CHV_BLOCKED
};

// Besides CKR_OK, two codes count as success because the state the call was meant to bring about
// already exists: the user is logged in, or the library is initialized.
bool IsSuccess(uint32_t value) {
  return value == CKR_OK || value == CKR_USER_ALREADY_LOGGED_IN ||
         value == CKR_CRYPTOKI_ALREADY_INITIALIZED;
}

}  // namespace

uint32_t TranslateCkRv(uint32_t value) {
  if (IsSuccess(value)) return 0;
  // Tested before the table, so a status that was translated once can pass through again without
  // turning into kNteFail.
  if (value & 0x80000000u) return value;
  for (const CkRvMapping& mapping : kMappings) {
    if (mapping.ckrv == value) return mapping.status;
  }
  // CKR_SLOT_ID_INVALID, for example, has no row and comes out as 0x80090020.
  return kNteFail;
}

bool CheckCkRv(uint32_t value) {
  if (IsSuccess(value)) return true;
  // The caller has to read the value back before another call on this thread replaces it.
  SetLastError(TranslateCkRv(value));
  return false;
}
