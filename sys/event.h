// A manual-reset event of the operating system: once set it stays set, and every wait
// on it returns at once.
#pragma once

#include "platform/win32.h"

class CEvent {
 public:
  CEvent();  // not set
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set();
  // True when the event was set within `timeout` milliseconds (INFINITE: no limit);
  // false on time-out and when the wait failed.
  bool Wait(DWORD timeout);

 private:
  HANDLE m_event = nullptr;
};
