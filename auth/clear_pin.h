// A PIN in clear, unprotected from the text that the PIN dialog's wrapper made of it, for
// the one C_Login that needs it.
#pragma once

#include "cryptoki/pkcs11_types.h"
#include "encoding/secure_buffer.h"

// Zeroed by Zero, which the login calls right after C_Login, and again when it goes.
class CClearPin {
 public:
  CClearPin() = default;
  ~CClearPin();
  CClearPin(const CClearPin&) = delete;
  CClearPin& operator=(const CClearPin&) = delete;

  // Unprotects as the current user: once for the size, once into a buffer of that size.
  // False when the second call fails (the text is foreign, damaged, or the system lacks
  // credential protection); the PIN is then empty.
  bool Unprotect(const CSecureBuffer& protectedPin);

  CK_UTF8CHAR_PTR GetData() { return m_bytes; }
  // The PIN's characters: what the second call wrote, without a terminating zero.
  CK_ULONG GetLength() const { return m_length; }
  // Every byte of the buffer set to 0; the length stays.
  void Zero();

 private:
  void Release();

  CSecureBuffer m_pin;
  CK_UTF8CHAR_PTR m_bytes = nullptr;  // m_pin's own storage, writable
  uint32_t m_length = 0;
};
