// MessageBoxW on the controlling terminal: the caption and text are printed there and,
// for OK/Cancel, the answer is read from it. Without a terminal (a service, a test run
// with no tty) the box cannot be shown and the result is 0, as on Windows when a box
// cannot be created.
#include "platform/posix/message_box.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "platform/posix/process_object.h"
#include "platform/utf16.h"

namespace qzr_posix {
namespace {

constexpr UINT kButtonMask = 0xF;

class CTerminal {
 public:
  CTerminal() : m_fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~CTerminal() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool IsOpen() const { return m_fd >= 0; }

  bool Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // One line without its end; false at end of input.
  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      char c;
      const ssize_t n = ::read(m_fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return !line.empty();
      if (c == '\n' || c == '\r') return true;
      line += c;
    }
  }

 private:
  int m_fd;
};

std::string Lower(std::string text) {
  std::string trimmed;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) trimmed += static_cast<char>(std::tolower(c));
  }
  return trimmed;
}

// Enter takes the default button, OK; end of input is the close button, which is Cancel
// where there is one.
int AskOkCancel(CTerminal& terminal) {
  std::string line;
  for (;;) {
    if (!terminal.Write("[O]K / [C]ancel? ")) return IDCANCEL;
    if (!terminal.ReadLine(line)) {
      terminal.Write("\n");
      return IDCANCEL;
    }
    const std::string answer = Lower(line);
    if (answer.empty() || answer == "o" || answer == "ok") return IDOK;
    if (answer == "c" || answer == "cancel") return IDCANCEL;
  }
}

int AskOk(CTerminal& terminal) {
  std::string line;
  terminal.Write("[OK: press Enter] ");
  terminal.ReadLine(line);
  return IDOK;
}

int ShowOnTerminal(const ShownMessageBox& box) {
  static std::mutex mutex;  // one box at a time on the terminal; trivially destroyed
  std::lock_guard<std::mutex> lock(mutex);
  CTerminal terminal;
  if (!terminal.IsOpen()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const std::string text = "\n== " + qzr_text::Utf16ToUtf8(box.caption) + " ==\n" + qzr_text::Utf16ToUtf8(box.text) + "\n";
  if (!terminal.Write(text)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return (box.type & kButtonMask) == MB_OKCANCEL ? AskOkCancel(terminal) : AskOk(terminal);
}

}  // namespace

namespace {
CProcessObject<CMessageBoxScript> g_script;
}

CMessageBoxScript& CMessageBoxScript::Instance() { return g_script.Get(); }

void CMessageBoxScript::Script(const std::vector<int>& answers) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scripted = true;
  m_answers.assign(answers.begin(), answers.end());
  m_shown.clear();
}

void CMessageBoxScript::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scripted = false;
  m_answers.clear();
  m_shown.clear();
}

std::vector<ShownMessageBox> CMessageBoxScript::Shown() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_shown;
}

bool CMessageBoxScript::Answer(const ShownMessageBox& box, int& answer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_scripted) return false;
  m_shown.push_back(box);
  answer = 0;
  if (!m_answers.empty()) {
    answer = m_answers.front();
    m_answers.pop_front();
  }
  return true;
}

}  // namespace qzr_posix

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  qzr_posix::ShownMessageBox box;
  box.owner = owner;
  box.text = text ? WString(text) : WString();
  // Windows titles a box without a caption "Error".
  box.caption = caption ? WString(caption) : WString(u"Error");
  box.type = type;
  int answer;
  if (qzr_posix::CMessageBoxScript::Instance().Answer(box, answer)) return answer;
  const UINT buttons = type & qzr_posix::kButtonMask;
  if (buttons != MB_OK && buttons != MB_OKCANCEL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return qzr_posix::ShowOnTerminal(box);
}
