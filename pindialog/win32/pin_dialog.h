// The modal PIN dialog: the token's label, the warnings, a password field, OK and Cancel.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pindialog/pin_dialog_abi.h"
#include "pindialog/pin_length_range.h"

class CPinDialog {
 public:
  // The PIN goes straight into pin[0 .. capacity).
  CPinDialog(const DLG_PIN_REQUEST& request, char* pin, uint32_t capacity);
  CPinDialog(const CPinDialog&) = delete;
  CPinDialog& operator=(const CPinDialog&) = delete;

  // Shows the dialog, owned by `owner` when that is still a window. 0 with the PIN in the
  // buffer; DLG_STATUS_CANCELLED when the user cancelled or no dialog could be made.
  uint32_t Run(HWND owner, uint32_t* length);

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                     LPARAM lParam);
  void OnInitDialog(HWND dialog);
  void OnOk(HWND dialog);
  void OnCancel(HWND dialog);

  const DLG_PIN_REQUEST& m_request;
  char* m_pin;
  uint32_t m_capacity;
  PinLengthRange m_range;
  uint32_t m_length = 0;
};
