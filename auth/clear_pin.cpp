#include "auth/clear_pin.h"

#include "platform/win32.h"

CClearPin::~CClearPin() { Zero(); }

bool CClearPin::Unprotect(const CSecureBuffer& protectedPin) {
  Release();
  // CredUnprotectA takes the text as writable and zero-terminated: a private copy.
  CSecureBuffer text(protectedPin);
  char* protectedText = text.CStr();
  if (!protectedText) return false;
  DWORD count = 0;
  // Only asks for the size; the call fails for want of room, which says nothing.
  CredUnprotectA(TRUE, protectedText, text.GetLength(), nullptr, &count);
  // With a zero behind it, so that even an empty buffer is storage of its own.
  if (!m_pin.SetLength(count)) return false;
  char* clear = m_pin.CStr();
  if (!clear) return false;
  m_bytes = reinterpret_cast<CK_UTF8CHAR_PTR>(clear);
  DWORD room = count;
  if (!CredUnprotectA(TRUE, protectedText, text.GetLength(), clear, &room) || room > count) {
    Release();
    return false;
  }
  // The documentation leaves open whether the clear count takes in a terminating zero;
  // C_Login must get the PIN's characters only, whichever way the system counts.
  m_length = room;
  while (m_length > 0 && clear[m_length - 1] == '\0') --m_length;
  return true;
}

void CClearPin::Release() {
  Zero();
  m_pin = CSecureBuffer();
  m_bytes = nullptr;
  m_length = 0;
}

void CClearPin::Zero() {
  if (!m_bytes) return;
  // Through a volatile pointer: stores to a buffer about to be released are not dead.
  volatile CK_UTF8CHAR* bytes = m_bytes;
  for (uint32_t i = 0; i < m_pin.GetLength(); ++i) bytes[i] = 0;
}
