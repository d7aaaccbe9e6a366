#include "auth/token_login.h"

#include <algorithm>
#include <memory>

#include "auth/clear_pin.h"
#include "auth/pin_dialog_library.h"
#include "cryptoki/cryptoki_call.h"
#include "cryptoki/cryptoki_session.h"
#include "cryptoki/cryptoki_token.h"
#include "encoding/text_converters.h"
#include "platform/cng.h"

namespace {

// The 32 label bytes without the blanks that pad them.
std::string TrimmedLabel(const CK_TOKEN_INFO& info) {
  const char* label = reinterpret_cast<const char*>(info.label);
  size_t length = sizeof(info.label);
  while (length > 0 && label[length - 1] == ' ') --length;
  return std::string(label, length);
}

// A 64-bit CK_ULONG that does not fit the prompt's 32-bit field asks for no bound.
uint32_t PinLengthForPrompt(CK_ULONG length) {
  return static_cast<uint32_t>(std::min<CK_ULONG>(length, 0xFFFFFFFFu));
}

// Results that ask the user for another PIN. Any other failure would come back at once
// on every attempt without the user's part (a device error of a PIN-pad token, a session
// found closed), so it ends the login instead of prompting again for a PIN that was not
// the problem.
bool CallsForAnotherPin(CK_RV rv) {
  return rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE;
}

}  // namespace

CTokenLogin::CTokenLogin(CCryptokiToken& token, HWND window, DWORD flags)
    : CTokenLogin(token, window, flags, CPinDialogLibrary::Instance()) {}

CTokenLogin::CTokenLogin(CCryptokiToken& token, HWND window, DWORD flags,
                         const CPinDialogLibrary& dialog)
    : m_token(token), m_window(window), m_flags(flags), m_dialog(dialog) {}

CTokenResult CTokenLogin::Run() {
  if (!m_token.IsTokenPresent()) return CKR_TOKEN_NOT_PRESENT;
  const CK_RV rv = m_token.EnsureSession();
  if (rv != CKR_OK) return rv;
  // Held for the whole login, so a token removed meanwhile cannot free it under us.
  const std::shared_ptr<CCryptokiSession> session = m_token.GetSession();
  if (!session) return CKR_TOKEN_NOT_PRESENT;
  if (session->GetState() == CCryptokiSession::kLoggedIn) return CKR_USER_ALREADY_LOGGED_IN;
  bool again = true;
  CTokenResult result = CKR_OK;
  for (unsigned attempts = 0; again && attempts < kMostRejectedPins; ++attempts) {
    result = Attempt(*session, &again);
  }
  return result;
}

CK_RV CTokenLogin::LoginWithPin(CCryptokiSession& session, const CSecureBuffer& protectedPin) {
  if (!session.IsOpen()) return CKR_SESSION_CLOSED;
  CClearPin pin;
  if (!pin.Unprotect(protectedPin)) return CKR_PIN_INVALID;
  const CK_RV rv = session.LoginWithPin(pin.GetData(), pin.GetLength());
  pin.Zero();
  return rv;
}

CTokenResult CTokenLogin::Attempt(CCryptokiSession& session, bool* again) {
  *again = false;
  CK_TOKEN_INFO info = {};
  const CK_RV infoResult =
      CallCryptoki(&CK_FUNCTION_LIST::C_GetTokenInfo, m_token.GetSlotId(), &info);
  if (infoResult != CKR_OK) return infoResult;
  if (!(info.flags & CKF_USER_PIN_INITIALIZED)) return CKR_PIN_INCORRECT;
  if (info.flags & CKF_USER_PIN_LOCKED) return PinLocked(info);

  // Empty unless a PIN is typed: a PIN-pad token takes it itself, silent or not.
  CSecureBuffer protectedPin;
  if (!(info.flags & CKF_PROTECTED_AUTHENTICATION_PATH)) {
    if (IsSilent()) return CTokenResult::Found(CTokenResult::Finding::kPinRequired);
    const CK_RV prompted = PromptForPin(info, protectedPin);
    if (prompted != CKR_OK) return prompted;
  }
  const CK_RV rv = protectedPin.GetLength() > 0 ? LoginWithPin(session, protectedPin)
                                                : session.LoginWithoutPin();
  // No PIN outlives its attempt; the release wipes it.
  protectedPin = CSecureBuffer();
  m_firstPrompt = false;

  if (rv == CKR_PIN_LOCKED) return PinLocked(info);
  *again = CallsForAnotherPin(rv);
  return rv;
}

CK_RV CTokenLogin::PromptForPin(const CK_TOKEN_INFO& info,
                                   CSecureBuffer& protectedPin) const {
  WString label;
  Utf8ToUtf16(label, TrimmedLabel(info));
  uint32_t promptFlags = 0;
  if (info.flags & CKF_USER_PIN_COUNT_LOW) promptFlags |= CPinDialogLibrary::kPinCountLow;
  if (info.flags & CKF_USER_PIN_FINAL_TRY) promptFlags |= CPinDialogLibrary::kPinFinalTry;
  if (m_firstPrompt) promptFlags |= CPinDialogLibrary::kFirstPrompt;
  const CPinDialogResult result =
      m_dialog.GetPin(m_window, label, protectedPin, PinLengthForPrompt(info.ulMinPinLen),
                      PinLengthForPrompt(info.ulMaxPinLen), promptFlags);
  // Cancelled, failed, no library, no credential protection: all one to the caller.
  return result.IsPinEntered() ? CKR_OK : CKR_GENERAL_ERROR;
}

CK_RV CTokenLogin::PinLocked(const CK_TOKEN_INFO& info) const {
  if (!IsSilent() && m_dialog.IsLoaded()) m_dialog.ShowPinLocked(TrimmedLabel(info).c_str());
  return CKR_PIN_LOCKED;
}

bool CTokenLogin::IsSilent() const { return (m_flags & NCRYPT_SILENT_FLAG) != 0; }
