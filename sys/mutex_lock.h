// Holds a CMutex for the scope it lives in, on the stack of the locking function.
#pragma once

#include "sys/mutex.h"

class SCOPED_CAPABILITY CMutexLock {
 public:
  explicit CMutexLock(CMutex& mutex) ACQUIRE(mutex);
  ~CMutexLock() RELEASE();
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

 private:
  CMutex* m_mutex;
};
