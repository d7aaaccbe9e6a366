// Holds a CMutex for the scope it lives in, on the stack of the locking function.
#pragma once

#include "sys/mutex.h"

class CMutexLock {
 public:
  explicit CMutexLock(CMutex& mutex);
  ~CMutexLock();
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

 private:
  CMutex* m_mutex;
};
