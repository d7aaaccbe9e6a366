// The controlling terminal of the process, for asking a PIN with echo off.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

class CTerminal {
 public:
  // Opens /dev/tty; IsOpen() is false when the process has no controlling terminal.
  CTerminal();
  ~CTerminal();
  CTerminal(const CTerminal&) = delete;
  CTerminal& operator=(const CTerminal&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  void Write(const std::string& text);

  // Shows `prompt` and reads one line with echo off, straight into text[0 .. maximum).
  // Keys typed before the prompt appeared are dropped; keys past the maximum ring the
  // bell instead of being kept; backspace and the terminal's kill key edit the line.
  // False when the user cancelled (interrupt, end-of-file or Escape key) or the terminal
  // went away; the line's bytes are wiped then.
  bool ReadSecretLine(const std::string& prompt, char* text, uint32_t maximum,
                      uint32_t* length);

 private:
  bool ReadKey(unsigned char* key);
  bool IsSpecialKey(unsigned char key, int slot) const;
  bool EnterSecretMode();
  void LeaveSecretMode();

  int m_fd = -1;
  bool m_secretMode = false;
  struct termios m_saved {};
};
