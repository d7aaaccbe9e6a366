#include "cryptoki/cryptoki_slot_monitor.h"

#include <exception>

#include "cryptoki/cryptoki_call.h"
#include "cryptoki/cryptoki_library.h"

CCryptokiSlotMonitor::CCryptokiSlotMonitor(CCryptokiLibrary& library, CEvent* startedEvent,
                                           CEvent* stopEvent)
    : m_library(library), m_startedEvent(startedEvent), m_stopEvent(stopEvent) {}

namespace {

// However the thread body ends, callers waiting for the first pass are let go.
class CStartedOnExit {
 public:
  explicit CStartedOnExit(CEvent* started) : m_started(started) {}
  ~CStartedOnExit() { m_started->Set(); }
  CStartedOnExit(const CStartedOnExit&) = delete;
  CStartedOnExit& operator=(const CStartedOnExit&) = delete;

 private:
  CEvent* m_started;
};

}  // namespace

DWORD CCryptokiSlotMonitor::Run(void*) {
  CStartedOnExit started(m_startedEvent);
  // A failure must not leave the thread body: the host process would end. (Only
  // standard exceptions are caught: a termination unwinds through here.)
  try {
    if (!m_library.IsLoaded()) return 0;
    m_library.RefreshPresentTokens();
    m_startedEvent->Set();
    Poll();
  } catch (const std::exception&) {
  }
  return 0;
}

void CCryptokiSlotMonitor::Poll() {
  // One event per pass: events of several slots are taken one poll apart.
  while (!m_stopEvent->Wait(kPollInterval)) {
    CK_SLOT_ID slotId = 0;
    const CK_RV rv = CallCryptokiWith(m_library.GetFunctionList(),
                                      &CK_FUNCTION_LIST::C_WaitForSlotEvent,
                                      static_cast<CK_FLAGS>(CKF_DONT_BLOCK), &slotId,
                                      static_cast<CK_VOID_PTR>(nullptr));
    if (rv == CKR_NO_EVENT) continue;
    // A module without slot events, or any other failure, ends the monitor for good.
    if (rv != CKR_OK) return;
    // A refresh that fails (a token taken out again while it was read, a session the
    // token refused) leaves that token as the refresh left it, and key lookup's rebuilds
    // try it again; ending here would leave every later insertion and removal unseen
    // until the library is unloaded.
    m_library.RefreshToken(slotId, false);
  }
}
