// A thread of the operating system running the virtual Run of an object: the base of
// the slot monitor.
//
// A thread is never ended from outside: stopping one at an arbitrary point would leave
// whatever lock it held (ours, the C library's, a PKCS #11 module's) held for good. The
// thread keeps the module that holds its code loaded until its last instruction there
// (see sys/os_sync.h), so a library unloaded while one of its threads is still inside a
// slow call is unmapped only after that thread has returned and ended.
#pragma once

#include <atomic>

#include "platform/win32.h"

class CThread {
 public:
  CThread();
  // Not virtual: a derived thread is destroyed through its own type (declare it final, so
  // the compiler knows no further type can hide behind it). The object must outlive its
  // run: its owner waits for the end, or keeps the object (and all that Run touches) alive
  // for good when the thread does not end in time.
  ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Runs Run(parameter) on a new thread; false when one is already running or none
  // could be made.
  bool Start(void* parameter);
  bool IsRunning() const { return m_running; }
  // True when the thread has ended, or ends within `timeout` milliseconds.
  bool Wait(DWORD timeout);
  // Kept, and applied at once to a running thread (on Windows; Linux threads of the
  // normal class have no priority).
  void SetPriority(int priority);
  // The thread's exit code: 259 (STILL_ACTIVE) while it runs, 0 once it has ended.
  bool GetExitCode(DWORD& code) const;

 protected:
  // The thread's body; what it returns is not used.
  virtual DWORD Run(void* parameter);

 private:
  struct StartContext {
    CThread* owner;
    void* parameter;
  };

  static DWORD WINAPI ThreadProc(void* context);

  HANDLE m_thread = nullptr;
  // Written by the starting thread and by the thread itself at its end.
  std::atomic<bool> m_running{false};
  StartContext m_context = {nullptr, nullptr};
  int m_priority = 0;  // THREAD_PRIORITY_NORMAL
};
