#include "sys/thread.h"

#include "sys/os_sync.h"

CThread::CThread() = default;

CThread::~CThread() {
  // A thread still running is left to end by itself; only our handle of it goes.
  if (m_thread) OsCloseThread(m_thread);
}

DWORD CThread::Run(void*) { return 0; }

DWORD WINAPI CThread::ThreadProc(void* context) {
  const StartContext* start = static_cast<const StartContext*>(context);
  start->owner->Run(start->parameter);
  // The owner may be destroyed as soon as it sees the flag cleared: nothing of it is
  // touched after this.
  start->owner->m_running = false;
  return 0;
}

bool CThread::Start(void* parameter) {
  if (m_running) return false;
  // The handle of an earlier run that ended by itself.
  if (m_thread) {
    OsCloseThread(m_thread);
    m_thread = nullptr;
  }
  m_context = {this, parameter};
  // Raised before the thread exists, so a Run that returns at once cannot have its
  // clearing overwritten.
  m_running = true;
  DWORD threadId = 0;
  if (OsCreateThread(&CThread::ThreadProc, &m_context, &m_thread, &threadId) != OsResult::kOk) {
    m_thread = nullptr;
    m_running = false;
    return false;
  }
  SetPriority(m_priority);
  return true;
}

bool CThread::Wait(DWORD timeout) { return OsWaitForThread(m_thread, timeout) == OsResult::kOk; }

void CThread::SetPriority(int priority) {
  m_priority = priority;
  if (m_running && m_thread) OsSetThreadPriority(m_thread, priority);
}

bool CThread::GetExitCode(DWORD& code) const {
  return m_thread && OsGetThreadExitCode(m_thread, &code) == OsResult::kOk;
}
