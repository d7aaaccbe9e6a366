// The system layer on Windows: the Win32 objects themselves.
#include "sys/os_sync.h"

#include <new>

#include "platform/module_search.h"

namespace {

constexpr DWORD kStillActive = 259;  // STILL_ACTIVE

bool Acquired(DWORD wait) { return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED; }

// What a thread made here runs, and the reference on the module holding this code that
// it drops as its very last act: FreeLibraryAndExitThread never returns into the module,
// so it may be the one that unmaps it.
struct CThreadStart {
  OsThreadRoutine routine;
  void* context;
  HMODULE module;
};

DWORD WINAPI HoldingThread(void* argument) {
  const CThreadStart start = *static_cast<CThreadStart*>(argument);
  delete static_cast<CThreadStart*>(argument);
  const DWORD code = start.routine(start.context);
  if (start.module) FreeLibraryAndExitThread(start.module, code);
  return code;
}


}  // namespace

OsResult OsCreateMutex(HANDLE* mutex) {
  *mutex = CreateMutexA(nullptr, FALSE, nullptr);
  return OsResultOf(*mutex);
}

OsResult OsLockMutex(HANDLE mutex) {
  return OsResultOf(Acquired(WaitForSingleObject(mutex, INFINITE)));
}

OsResult OsUnlockMutex(HANDLE mutex) { return OsResultOf(ReleaseMutex(mutex)); }

OsResult OsDestroyMutex(HANDLE mutex) {
  if (!Acquired(WaitForSingleObject(mutex, INFINITE))) return OsResult::kFailed;
  return OsResultOf(CloseHandle(mutex));
}

OsResult OsCreateEvent(HANDLE* event) {
  *event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return OsResultOf(*event);
}

OsResult OsSetEvent(HANDLE event) { return OsResultOf(SetEvent(event)); }

OsResult OsCloseEvent(HANDLE event) { return OsResultOf(CloseHandle(event)); }

OsResult OsWaitForObjects(DWORD count, const HANDLE* handles, DWORD timeout, DWORD* index) {
  const DWORD result = WaitForMultipleObjects(count, handles, FALSE, timeout);
  // An abandoned wait counts as signalled.
  if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) {
    *index = result - WAIT_ABANDONED_0;
    return OsResult::kOk;
  }
  if (result < WAIT_OBJECT_0 + count) {
    *index = result - WAIT_OBJECT_0;
    return OsResult::kOk;
  }
  if (result == WAIT_TIMEOUT) {
    *index = kOsWaitTimedOut;
    return OsResult::kOk;
  }
  return OsResult::kFailed;
}

OsResult OsCreateThread(OsThreadRoutine routine, void* context, HANDLE* thread, DWORD* threadId) {
  *thread = nullptr;
  CThreadStart* start = new (std::nothrow) CThreadStart{routine, context, HoldOwnModule()};
  if (!start) return OsResult::kFailed;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  *thread = CreateThread(&attributes, 0, &HoldingThread, start, 0, threadId);
  if (*thread) return OsResult::kOk;
  if (start->module) FreeLibrary(start->module);
  delete start;
  return OsResult::kFailed;
}

OsResult OsWaitForThread(HANDLE thread, DWORD timeout) {
  DWORD code;
  if (!GetExitCodeThread(thread, &code)) return OsResult::kFailed;
  if (code != kStillActive) return OsResult::kOk;
  // The handle is signalled once the thread has ended; a thread that happened to exit
  // with the code 259 has ended too.
  return OsResultOf(WaitForSingleObject(thread, timeout) == WAIT_OBJECT_0);
}

OsResult OsSetThreadPriority(HANDLE thread, int priority) {
  return OsResultOf(SetThreadPriority(thread, priority));
}

OsResult OsGetThreadExitCode(HANDLE thread, DWORD* exitCode) {
  return OsResultOf(GetExitCodeThread(thread, exitCode));
}

OsResult OsCloseThread(HANDLE thread) { return OsResultOf(CloseHandle(thread)); }
