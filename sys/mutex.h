// A mutex of the operating system, for the token and session locks.
#pragma once

#include "platform/win32.h"

class CMutex {
 public:
  CMutex();
  // Waits until it can own the mutex: destroying a mutex another thread holds blocks
  // until that thread unlocks it; one whose owner ended holding it is taken at once.
  ~CMutex();
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  // Returns when the calling thread owns the mutex.
  void Lock();
  void Unlock();

 private:
  HANDLE m_mutex = nullptr;
};
