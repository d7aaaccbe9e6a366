#include "pindialog/posix/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pindialog/wipe.h"

namespace {

const unsigned char kEscape = 0x1B;
const unsigned char kBackspace = 0x08;
const unsigned char kDelete = 0x7F;

}  // namespace

CTerminal::CTerminal() { m_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

CTerminal::~CTerminal() {
  if (m_fd < 0) return;
  LeaveSecretMode();
  ::close(m_fd);
}

void CTerminal::Write(const std::string& text) {
  size_t done = 0;
  while (m_fd >= 0 && done < text.size()) {
    const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool CTerminal::ReadKey(unsigned char* key) {
  for (;;) {
    const ssize_t n = ::read(m_fd, key, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Keys are read one by one with the line discipline off, so the PIN never sits in the
// kernel's line buffer where it could be echoed, and the interrupt key cancels the
// prompt instead of killing a process that has the terminal in no-echo mode.
bool CTerminal::EnterSecretMode() {
  if (m_fd < 0 || ::tcgetattr(m_fd, &m_saved) != 0) return false;
  struct termios secret = m_saved;
  secret.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  secret.c_cc[VMIN] = 1;
  secret.c_cc[VTIME] = 0;
  // Keys typed before the prompt appeared were not meant as the PIN.
  if (::tcsetattr(m_fd, TCSAFLUSH, &secret) != 0) return false;
  m_secretMode = true;
  return true;
}

void CTerminal::LeaveSecretMode() {
  if (!m_secretMode) return;
  ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
  m_secretMode = false;
}

// A terminal can switch a special key off; such a slot matches no key.
bool CTerminal::IsSpecialKey(unsigned char key, int slot) const {
  return m_saved.c_cc[slot] != _POSIX_VDISABLE && key == m_saved.c_cc[slot];
}

bool CTerminal::ReadSecretLine(const std::string& prompt, char* text, uint32_t maximum,
                               uint32_t* length) {
  *length = 0;
  if (!EnterSecretMode()) return false;
  Write(prompt);
  uint32_t count = 0;
  bool entered = false;
  unsigned char key;
  while (ReadKey(&key)) {
    if (key == '\r' || key == '\n') {
      entered = true;
      break;
    }
    if (IsSpecialKey(key, VINTR) || IsSpecialKey(key, VEOF) || key == kEscape) break;
    if (key == kBackspace || key == kDelete || IsSpecialKey(key, VERASE)) {
      if (count > 0) text[--count] = 0;
    } else if (IsSpecialKey(key, VKILL)) {
      WipeBytes(text, count);
      count = 0;
    } else if (key < 0x20) {
      // Other control keys are no part of a PIN.
    } else if (count == maximum) {
      Write("\a");
    } else {
      text[count++] = static_cast<char>(key);
    }
  }
  key = 0;
  LeaveSecretMode();
  if (!entered) {
    WipeBytes(text, count);
    return false;
  }
  *length = count;
  return true;
}
