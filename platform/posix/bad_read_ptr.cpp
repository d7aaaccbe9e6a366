// Readability is asked of the kernel instead of touched: a write(2) from the address into
// a pipe fails with EFAULT when the page cannot be read, where a load would fault.
// Protection is per page, so one byte of every page in the range is enough.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/posix/process_object.h"
#include "platform/win32.h"

namespace {

class CProbePipe {
 public:
  ~CProbePipe() {
    if (m_owner == 0) return;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
  }

  // The pipe is made once per process; a forked child makes its own, so parent and
  // child never drain each other's probe bytes.
  bool Readable(const unsigned char* byte) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!EnsureOpen()) return false;
    ssize_t written;
    do {
      written = ::write(m_fds[1], byte, 1);
    } while (written < 0 && errno == EINTR);
    if (written != 1) return false;
    unsigned char sink;
    while (::read(m_fds[0], &sink, 1) < 0 && errno == EINTR) {
    }
    return true;
  }

 private:
  bool EnsureOpen() {
    const pid_t pid = ::getpid();
    if (m_owner == pid) return true;
    if (m_owner != 0) {
      // These ends were inherited: close this process's copies and make its own pipe.
      ::close(m_fds[0]);
      ::close(m_fds[1]);
      m_owner = 0;
    }
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    m_owner = pid;
    return true;
  }

  std::mutex m_mutex;
  pid_t m_owner = 0;
  int m_fds[2] = {-1, -1};
};

qzr_posix::CProcessObject<CProbePipe> g_probePipe;

CProbePipe& ProbePipe() { return g_probePipe.Get(); }

}  // namespace

BOOL WINAPI IsBadReadPtr(const void* address, ULONG_PTR bytes) {
  if (bytes == 0) return FALSE;
  const uintptr_t first = reinterpret_cast<uintptr_t>(address);
  if (first == 0) return TRUE;
  const uintptr_t last = first + (bytes - 1);
  if (last < first) return TRUE;  // the range wraps around the address space
  // Asked once: the handle checks of every provider entry come here.
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (uintptr_t at = first;;) {
    if (!ProbePipe().Readable(reinterpret_cast<const unsigned char*>(at))) return TRUE;
    const uintptr_t nextPage = (at & ~(page - 1)) + page;
    if (nextPage == 0 || nextPage > last) return FALSE;
    at = nextPage;
  }
}
