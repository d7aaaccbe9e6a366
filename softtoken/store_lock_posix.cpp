/*
 * Holds a flock on the lock file from construction until the object is destroyed.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "softtoken/store_lock.h"

namespace qzr::softtoken {

CStoreLock::CStoreLock(const std::string& path, Mode mode)
    : file_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (file_ < 0) return;
  int result;
  // A signal can break off the wait with EINTR, which is retried; another error leaves held_
  // false.
  do {
    result = flock(static_cast<int>(file_), mode == Mode::kShared ? LOCK_SH : LOCK_EX);
  } while (result != 0 && errno == EINTR);
  held_ = result == 0;
}

CStoreLock::~CStoreLock() {
  // Closing the file lets go of the lock.
  if (file_ >= 0) close(static_cast<int>(file_));
}

}  // namespace qzr::softtoken
