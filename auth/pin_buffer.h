// The 32-byte buffer that the PIN prompt writes a PIN into, with the descriptor through
// which the prompt receives it and reports the PIN's length.
#pragma once

#include <cstdint>

#include "pindialog/pin_dialog_abi.h"

// The PIN is zeroed when the buffer goes, on every path out of the code that holds it.
class CPinBuffer {
 public:
  CPinBuffer();
  ~CPinBuffer();
  CPinBuffer(const CPinBuffer&) = delete;
  CPinBuffer& operator=(const CPinBuffer&) = delete;

  // Offers the whole buffer to the prompt.
  DLG_PIN_BUFFER* Descriptor() { return &m_descriptor; }
  char* GetPin() { return m_pin; }
  // The PIN length the prompt reported, never more than the buffer holds: the report
  // comes from another module, and a larger one must not make us read past the buffer.
  uint32_t GetPinLength() const;
  // Zeroes all 32 bytes, not only the reported length, so that a prompt that wrote more
  // than it reported leaves nothing behind either.
  void Wipe();

 private:
  char m_pin[DLG_PIN_BUFFER_SIZE];
  DLG_PIN_BUFFER m_descriptor;
};
