// A lock between processes on one slot's file of the persistent mode. Writers hold it
// exclusively across re-reading the file, changing the state and replacing the file:
// without it two processes that add an object at once each write what they read before
// the other's write, and one object is lost. Readers hold it shared while they read: on
// Windows a file being replaced cannot be opened for a moment, and a reader that came
// upon that moment took the slot for damaged. The lock is a lock file beside the slot's
// file (flock on Linux, LockFileEx on Windows); the system lets go of it when its holder
// dies.
#pragma once

#include <cstdint>
#include <string>

namespace qzr::softtoken {

class CStoreLock {
 public:
  enum class Mode { kShared, kExclusive };

  // Waits until the lock on the file at that path (made when missing) is held. A lock
  // that cannot be had (a read-only folder) is not held, and the caller goes on without
  // it, as the persistent mode did before it had one. One process never takes a second
  // lock on a file it already holds one of: the two would wait for each other.
  CStoreLock(const std::string& path, Mode mode);
  ~CStoreLock();
  CStoreLock(const CStoreLock&) = delete;
  CStoreLock& operator=(const CStoreLock&) = delete;

  bool IsHeld() const { return held_; }

 private:
  intptr_t file_;
  bool held_ = false;
};

}  // namespace qzr::softtoken
