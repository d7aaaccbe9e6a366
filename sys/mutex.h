// A mutex of the operating system, for the token and session locks.
//
// The system mutex lets its owner lock it again; the lock rules the compiler checks do
// not: code written against them takes each mutex once and hands the held lock on to what
// it calls (REQUIRES), which also keeps the lock order visible.
#pragma once

#include "platform/win32.h"
#include "sys/thread_annotations.h"

class CAPABILITY("mutex") CMutex {
 public:
  CMutex();
  // Waits until it can own the mutex: destroying a mutex another thread holds blocks
  // until that thread unlocks it; one whose owner ended holding it is taken at once.
  ~CMutex();
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  // Returns when the calling thread owns the mutex.
  void Lock() ACQUIRE();
  void Unlock() RELEASE();

 private:
  HANDLE m_mutex = nullptr;
};
