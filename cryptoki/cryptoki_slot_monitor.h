// The provider's one background thread: the first pass over the tokens that are present,
// then a poll for slot events every 500 ms, refreshing the token object of each slot
// reported.
#pragma once

#include "sys/event.h"
#include "sys/thread.h"

class CCryptokiLibrary;

class CCryptokiSlotMonitor final : public CThread {
 public:
  // Works on the library that made it, never on the process-wide instance, so that it
  // cannot cause a second construction. The events belong to the library.
  CCryptokiSlotMonitor(CCryptokiLibrary& library, CEvent* startedEvent, CEvent* stopEvent);

  static constexpr DWORD kPollInterval = 500;

 protected:
  DWORD Run(void* parameter) override;

 private:
  void Poll();

  CCryptokiLibrary& m_library;
  CEvent* m_startedEvent;
  CEvent* m_stopEvent;
};
