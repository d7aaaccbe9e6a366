// A thread of the operating system running the virtual Run of an object: the base of
// the slot monitor.
//
// On Linux a terminated thread stops at its next CEvent wait (see sys/os_sync_posix.cpp),
// by an unwinding of its stack: code on the thread must not swallow it with a catch (...)
// that does not rethrow.
#pragma once

#include <atomic>

#include "platform/win32.h"

class CThread {
 public:
  CThread();
  // Not virtual: a derived thread is destroyed through its own type (declare it final, so
  // the compiler knows no further type can hide behind it). A thread that still runs is
  // terminated first.
  ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Runs Run(parameter) on a new thread; false when one is already running or none
  // could be made.
  bool Start(void* parameter);
  bool IsRunning() const { return m_running; }
  // True when the thread has ended, or ends within `timeout` milliseconds.
  bool Wait(DWORD timeout);
  void Terminate();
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
