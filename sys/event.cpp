/*
 * Forwards to one system event, where a time-out also counts as kOk, so Wait checks the index.
 */
#include "sys/event.h"

#include "sys/os_sync.h"

CEvent::CEvent() { OsCreateEvent(&m_event); }

CEvent::~CEvent() {
  if (m_event) OsCloseEvent(m_event);
}

void CEvent::Set() { OsSetEvent(m_event); }

bool CEvent::Wait(DWORD timeout) {
  DWORD index = kOsWaitTimedOut;
  return OsWaitForObjects(1, &m_event, timeout, &index) == OsResult::kOk &&
         index != kOsWaitTimedOut;
}
