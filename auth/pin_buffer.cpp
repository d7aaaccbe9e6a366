#include "auth/pin_buffer.h"

CPinBuffer::CPinBuffer() : m_pin{}, m_descriptor{m_pin, DLG_PIN_BUFFER_SIZE} {}

CPinBuffer::~CPinBuffer() { Wipe(); }

uint32_t CPinBuffer::GetPinLength() const {
  return m_descriptor.length < DLG_PIN_BUFFER_SIZE ? m_descriptor.length
                                                   : DLG_PIN_BUFFER_SIZE;
}

void CPinBuffer::Wipe() {
  // Through a volatile pointer: the stores to a buffer about to die are not dead stores.
  volatile char* bytes = m_pin;
  for (uint32_t i = 0; i < DLG_PIN_BUFFER_SIZE; ++i) bytes[i] = 0;
}
