// The PIN-dialog library as the provider sees it: loaded by its file name through the
// platform's loader, called through its function list, plus its test control table.
#pragma once

#include <cstring>
#include <string>

#include "pindialog/pin_dialog_abi.h"
#include "pindialog/pin_dialog_control.h"

struct DialogLibrary {
  HMODULE module = nullptr;
  const DLG_WORD* list = nullptr;
  const DLG_TEST_CONTROL* control = nullptr;

  uint32_t Prompt(const DLG_PIN_REQUEST* request, DLG_PIN_BUFFER* buffer) const {
    return reinterpret_cast<DLG_PROMPT_PIN>(list[DLG_SLOT_PROMPT_PIN])(request, buffer);
  }
  void ShowPinLocked(const char* label) const {
    reinterpret_cast<DLG_SHOW_PIN_LOCKED>(list[DLG_SLOT_SHOW_PIN_LOCKED])(label);
  }
  void SetParentWindow(uint32_t reserved, HWND window, uint32_t kind) const {
    reinterpret_cast<DLG_SET_PARENT_WINDOW>(list[DLG_SLOT_SET_PARENT_WINDOW])(reserved, window,
                                                                            kind);
  }
  DLG_PROMPT_RECORD LastPrompt() const;
};

// Loads the library once for the test process and keeps it loaded, as the provider does;
// null members when it could not be loaded.
const DialogLibrary& TheDialogLibrary();

// A request with the three flag bytes given as they travel.
DLG_PIN_REQUEST MakeRequest(const char* label, uint32_t minimum, uint32_t maximum,
                            uint8_t triesNotLow, uint8_t finalTry, uint8_t firstPrompt);

// The 32-byte PIN buffer between guard bytes that the prompt must never touch.
class GuardedPinBuffer {
 public:
  static constexpr unsigned char kGuard = 0xEE;
  static constexpr size_t kGuardSize = 16;

  GuardedPinBuffer() { std::memset(m_bytes, kGuard, sizeof(m_bytes)); }

  // A descriptor as the provider fills it: the buffer and its size on entry.
  DLG_PIN_BUFFER Descriptor(uint32_t length = DLG_PIN_BUFFER_SIZE) {
    return DLG_PIN_BUFFER{Pin(), length};
  }
  char* Pin() { return reinterpret_cast<char*>(m_bytes + kGuardSize); }
  std::string Text(uint32_t length) { return std::string(Pin(), length); }
  // The bytes around the 32-byte buffer are as they were.
  bool GuardsIntact() const;
  // No byte of pin[0 .. size) is left from a PIN: each is 0 or still the guard value.
  bool HoldsNoPin(uint32_t size = DLG_PIN_BUFFER_SIZE) const;

 private:
  unsigned char m_bytes[kGuardSize + DLG_PIN_BUFFER_SIZE + kGuardSize];
};
