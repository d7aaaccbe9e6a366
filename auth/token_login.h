// Logs the session of a token in before an operation that needs the user: the PIN comes
// from the PIN-dialog library or from the token's own PIN pad, and a rejected PIN is asked
// for again until the login succeeds, the PIN locks, the user cancels, an error ends it,
// or kMostRejectedPins PINs in a row were rejected.
#pragma once

#include <cstdint>
#include <string>

#include "cryptoki/pkcs11_types.h"
#include "cryptoki/token_result.h"
#include "encoding/secure_buffer.h"
#include "platform/win32.h"

class CCryptokiSession;
class CCryptokiToken;
class CPinDialogLibrary;

// One login, run on the caller's thread without holding a lock. The result is the
// module's CK_RV, or the kPinRequired finding when a PIN would have to be typed but the
// call is silent; callers take CKR_USER_ALREADY_LOGGED_IN as success and pass any other
// result through the one translation (CheckTokenResult).
class CTokenLogin {
 public:
  // A PIN file or script that always answers the same wrong PIN, on a token that never
  // locks, would otherwise keep one login asking for ever; the last rejection is the
  // login's result, and the next operation may ask again.
  static constexpr unsigned kMostRejectedPins = 10;

  // Only NCRYPT_SILENT_FLAG of the flags counts. The PIN dialog is the process's unless
  // another is named.
  CTokenLogin(CCryptokiToken& token, HWND window, DWORD flags);
  CTokenLogin(CCryptokiToken& token, HWND window, DWORD flags,
              const CPinDialogLibrary& dialog);
  CTokenLogin(const CTokenLogin&) = delete;
  CTokenLogin& operator=(const CTokenLogin&) = delete;

  CTokenResult Run();

 private:
  // C_Login with the PIN unprotected from the dialog's form just before it and wiped right
  // after; CKR_PIN_INVALID when it cannot be unprotected.
  static CK_RV LoginWithPin(CCryptokiSession& session, const CSecureBuffer& protectedPin);
  // One turn of the loop; false in *again ends the login with the result.
  CTokenResult Attempt(CCryptokiSession& session, bool* again);
  CK_RV PromptForPin(const CK_TOKEN_INFO& info, CSecureBuffer& protectedPin) const;
  CK_RV PinLocked(const CK_TOKEN_INFO& info) const;
  bool IsSilent() const;

  CCryptokiToken& m_token;
  const HWND m_window;
  const DWORD m_flags;
  const CPinDialogLibrary& m_dialog;
  bool m_firstPrompt = true;
};
