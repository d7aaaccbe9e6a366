// Asking the user, the part of the library that differs per platform: the terminal on
// POSIX (posix/), a dialog on Windows (win32/).
#pragma once

#include <cstdint>

#include "pindialog/pin_dialog_abi.h"

// Puts the PIN the user gave into pin[0 .. capacity) (capacity at least 1) and its
// length into *length. 0 on success; DLG_STATUS_CANCELLED when the user cancelled or
// nobody could be asked; another Win32 error code when the PIN file failed. The
// buffer holds no PIN after a failure.
uint32_t PromptUserForPin(const DLG_PIN_REQUEST& request, HWND owner, char* pin,
                          uint32_t capacity, uint32_t* length);

// Tells the user that the token's PIN is locked; failures are not reported.
void ShowPinLockedToUser(const char* label);
