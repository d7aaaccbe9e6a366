#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/utf16.h"
#include "sys/os_trace.h"

OsResult OsAppendToFile(const WString& path, const char* text, size_t length) {
  const int file = ::open(qzr_text::Utf16ToUtf8(path.c_str()).c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (file < 0) return OsResult::kFailed;
  // One write of the whole line: with O_APPEND it lands at the end in one piece.
  const ssize_t written = ::write(file, text, length);
  ::close(file);
  return OsResultOf(written == static_cast<ssize_t>(length));
}

DWORD OsCurrentProcessNumber() { return static_cast<DWORD>(::getpid()); }

DWORD OsCurrentThreadNumber() { return static_cast<DWORD>(::syscall(SYS_gettid)); }
