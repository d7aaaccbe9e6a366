#include "cryptoki/check_ck_rv.h"

namespace {

struct CkRvMapping {
  uint32_t ckrv;
  uint32_t status;
};

constexpr uint32_t kNteFail = 0x80090020u;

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
    // A token that cannot make a key on the curve asked for.
    {CKR_CURVE_NOT_SUPPORTED, 0x80090029u},       // NTE_NOT_SUPPORTED
    // The login path reports a locked PIN with the token flag's number.
    {CKF_USER_PIN_LOCKED, 0x8010006Cu},           // SCARD_W_CHV_BLOCKED
};

// The bits of a CK_RV above 32; none where CK_ULONG is 32 bits.
constexpr CK_RV kHighBits = static_cast<CK_RV>(~CK_RV{0xFFFFFFFFu});

// A vendor-defined result of the module in the range of the Windows statuses is taken as
// one; where CK_ULONG is 64 bits, a negative status widens with its sign.
bool IsWindowsStatus(CK_RV value) {
  const CK_RV high = value & kHighBits;
  return (value & 0x80000000u) != 0 && (high == 0 || high == kHighBits);
}

struct FindingMapping {
  CTokenResult::Finding finding;
  uint32_t status;
};

constexpr FindingMapping kFindings[] = {
    {CTokenResult::Finding::kNoKeyPair, 0x80090016u},       // NTE_BAD_KEYSET
    {CTokenResult::Finding::kNotPermitted, 0x80090010u},    // NTE_PERM
    {CTokenResult::Finding::kNameTaken, 0x8009000Fu},       // NTE_EXISTS
    {CTokenResult::Finding::kNoCertificate, 0x80090011u},   // NTE_NOT_FOUND
    {CTokenResult::Finding::kBadPadding, 0x80090027u},      // NTE_INVALID_PARAMETER
    {CTokenResult::Finding::kFaultyAnswer, kNteFail},       // NTE_FAIL
    {CTokenResult::Finding::kSilent, 0x80090022u},          // NTE_SILENT_CONTEXT
    {CTokenResult::Finding::kPinRequired, 0x8009002Eu},     // NTE_UI_REQUIRED
};

}  // namespace

uint32_t TranslateCkRv(CK_RV value) {
  if (value == CKR_OK) return 0;
  if (IsWindowsStatus(value)) return static_cast<uint32_t>(value);
  // Any other value above 32 bits comes from the module and names no known result.
  if ((value & kHighBits) != 0) return kNteFail;
  for (const CkRvMapping& mapping : kMappings) {
    if (mapping.ckrv == value) return mapping.status;
  }
  return kNteFail;
}

bool CheckCkRv(CK_RV value) {
  if (value == CKR_OK) return true;
  SetLastError(TranslateCkRv(value));
  return false;
}

uint32_t TranslateTokenResult(const CTokenResult& result) {
  for (const FindingMapping& mapping : kFindings) {
    if (mapping.finding == result.GetFinding()) return mapping.status;
  }
  return TranslateCkRv(result.GetRv());
}

bool CheckTokenResult(const CTokenResult& result) {
  if (result.IsOk()) return true;
  SetLastError(TranslateTokenResult(result));
  return false;
}
