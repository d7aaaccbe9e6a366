// The maker's PIN-dialog library, loaded at run time: it asks the user for a token's PIN
// and tells the user that a PIN is locked. A PIN leaves this class only in the protected
// form that the platform's credential protection gives it.
#pragma once

#include <cstdint>

#include "auth/pin_dialog_result.h"
#include "encoding/secure_buffer.h"
#include "pindialog/pin_dialog_abi.h"
#include "platform/win32.h"

class CPinBuffer;

class CPinDialogLibrary {
 public:
  // Prompt flags of GetPin.
  static constexpr uint32_t kPinCountLow = 0x1;   // the token reports few tries left
  static constexpr uint32_t kPinFinalTry = 0x2;   // a wrong PIN now locks the token
  static constexpr uint32_t kFirstPrompt = 0x4;   // no attempt of this login failed yet

  // The process's wrapper of qzrdlgs1.dll, made and loaded by the first caller of any
  // thread. It is never destroyed and the library never unloaded.
  static const CPinDialogLibrary& Instance();

  // Loads the named library. One that is missing, lacks "DLG_GetFunctionList" or hands out
  // no list leaves the wrapper not loaded; nothing is reported and nothing retried.
  explicit CPinDialogLibrary(LPCWSTR moduleName);
  CPinDialogLibrary(const CPinDialogLibrary&) = delete;
  CPinDialogLibrary& operator=(const CPinDialogLibrary&) = delete;

  bool IsLoaded() const { return m_module != nullptr && m_functionList != nullptr; }

  // Prompts for the PIN and protects it into `protectedPin` (emptied first): a PIN entered
  // and protected; otherwise the prompt's own non-zero status, the Windows error of the
  // protection, or no dialog when the library is not loaded or has no prompt. The clear
  // PIN never outlives the call.
  CPinDialogResult GetPin(HWND window, const WString& label, CSecureBuffer& protectedPin,
                          uint32_t minPinLength, uint32_t maxPinLength,
                          uint32_t promptFlags) const;

  // The library's PIN-locked notice; nothing when the library is not loaded.
  void ShowPinLocked(const char* label) const;

 private:
  CPinDialogResult PromptAndProtect(HWND window, const WString& label,
                                    uint32_t minPinLength, uint32_t maxPinLength,
                                    uint32_t promptFlags, CPinBuffer& pin,
                                    CSecureBuffer& protectedText) const;
  void SetParentWindow(HWND window) const;
  CPinDialogResult Prompt(const DLG_PIN_REQUEST& request, CPinBuffer& pin) const;

  template <typename Function>
  Function Slot(uint32_t slot) const;

  HMODULE m_module = nullptr;
  const DLG_WORD* m_functionList = nullptr;
};
