// A mutex of the C++ library with the lock rules the compiler checks, for short
// bookkeeping inside the process (counts, sets, small texts): not recursive, and far
// cheaper than the system mutex. Made and destroyed exactly as the library's own mutex
// is: one at namespace scope is constant-initialised, and on Linux trivially destroyed
// (mingw-w64's has a destructor).
#pragma once

#include <mutex>

#include "sys/thread_annotations.h"

class CAPABILITY("mutex") CStdMutex {
 public:
  CStdMutex() = default;
  CStdMutex(const CStdMutex&) = delete;
  CStdMutex& operator=(const CStdMutex&) = delete;

  void Lock() ACQUIRE() { m_mutex.lock(); }
  void Unlock() RELEASE() { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
};

// Holds a CStdMutex for the scope it lives in.
class SCOPED_CAPABILITY CStdMutexLock {
 public:
  explicit CStdMutexLock(CStdMutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~CStdMutexLock() RELEASE() { m_mutex.Unlock(); }
  CStdMutexLock(const CStdMutexLock&) = delete;
  CStdMutexLock& operator=(const CStdMutexLock&) = delete;

 private:
  CStdMutex& m_mutex;
};
