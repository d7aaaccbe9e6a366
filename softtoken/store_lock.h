// An exclusive lock between processes on one slot's file of the persistent mode, held
// across re-reading the file, changing the state and replacing the file: without it two
// processes that add an object at once each write what they read before the other's
// write, and one object is lost. The lock is a lock file beside the slot's file (flock on
// Linux, LockFileEx on Windows); the system lets go of it when its holder dies.
#pragma once

#include <cstdint>
#include <string>

namespace qzr::softtoken {

class CStoreLock {
 public:
  // Waits until the lock on the file at that path (made when missing) is held. A lock
  // that cannot be had (a read-only folder) is not held, and the caller goes on without
  // it, as the persistent mode did before it had one.
  explicit CStoreLock(const std::string& path);
  ~CStoreLock();
  CStoreLock(const CStoreLock&) = delete;
  CStoreLock& operator=(const CStoreLock&) = delete;

  bool IsHeld() const { return held_; }

 private:
  intptr_t file_;
  bool held_ = false;
};

}  // namespace qzr::softtoken
