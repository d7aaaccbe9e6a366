/*
 * Locks the lock file with LockFileEx from construction until the object is destroyed.
 */
#include <windows.h>

#include "softtoken/store_lock.h"

namespace qzr::softtoken {

// Sharing for read and write lets other processes open the file meanwhile, so that they wait in
// LockFileEx instead of failing to open it.
CStoreLock::CStoreLock(const std::string& path, Mode mode)
    : file_(reinterpret_cast<intptr_t>(CreateFileA(
          path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))) {
  const HANDLE file = reinterpret_cast<HANDLE>(file_);
  if (file == INVALID_HANDLE_VALUE) return;
  OVERLAPPED whole = {};
  const DWORD flags = mode == Mode::kShared ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
  held_ = LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

CStoreLock::~CStoreLock() {
  const HANDLE file = reinterpret_cast<HANDLE>(file_);
  if (file == INVALID_HANDLE_VALUE) return;
  if (held_) {
    OVERLAPPED whole = {};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  }
  CloseHandle(file);
}

}  // namespace qzr::softtoken
