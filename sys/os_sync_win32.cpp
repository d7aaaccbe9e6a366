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

CK_RV OsCreateMutex(HANDLE* mutex) {
  *mutex = CreateMutexA(nullptr, FALSE, nullptr);
  return *mutex ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV OsLockMutex(HANDLE mutex) {
  return Acquired(WaitForSingleObject(mutex, INFINITE)) ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV OsUnlockMutex(HANDLE mutex) { return ReleaseMutex(mutex) ? CKR_OK : CKR_FUNCTION_FAILED; }

CK_RV OsDestroyMutex(HANDLE mutex) {
  if (!Acquired(WaitForSingleObject(mutex, INFINITE))) return CKR_FUNCTION_FAILED;
  return CloseHandle(mutex) ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV OsCreateEvent(HANDLE* event) {
  *event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return *event ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV OsSetEvent(HANDLE event) { return SetEvent(event) ? CKR_OK : CKR_FUNCTION_FAILED; }

CK_RV OsCloseEvent(HANDLE event) { return CloseHandle(event) ? CKR_OK : CKR_FUNCTION_FAILED; }

CK_RV OsWaitForObjects(DWORD count, const HANDLE* handles, DWORD timeout, DWORD* index) {
  const DWORD result = WaitForMultipleObjects(count, handles, FALSE, timeout);
  // An abandoned wait counts as signalled.
  if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) {
    *index = result - WAIT_ABANDONED_0;
    return CKR_OK;
  }
  if (result < WAIT_OBJECT_0 + count) {
    *index = result - WAIT_OBJECT_0;
    return CKR_OK;
  }
  if (result == WAIT_TIMEOUT) {
    *index = kOsWaitTimedOut;
    return CKR_OK;
  }
  return CKR_FUNCTION_FAILED;
}

CK_RV OsCreateThread(OsThreadRoutine routine, void* context, HANDLE* thread, DWORD* threadId) {
  *thread = nullptr;
  CThreadStart* start = new (std::nothrow) CThreadStart{routine, context, HoldOwnModule()};
  if (!start) return CKR_FUNCTION_FAILED;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  *thread = CreateThread(&attributes, 0, &HoldingThread, start, 0, threadId);
  if (*thread) return CKR_OK;
  if (start->module) FreeLibrary(start->module);
  delete start;
  return CKR_FUNCTION_FAILED;
}

CK_RV OsWaitForThread(HANDLE thread, DWORD timeout) {
  DWORD code;
  if (!GetExitCodeThread(thread, &code)) return CKR_FUNCTION_FAILED;
  if (code != kStillActive) return CKR_OK;
  // The handle is signalled once the thread has ended; a thread that happened to exit
  // with the code 259 has ended too.
  return WaitForSingleObject(thread, timeout) == WAIT_OBJECT_0 ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV OsSetThreadPriority(HANDLE thread, int priority) {
  return SetThreadPriority(thread, priority) ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV OsGetThreadExitCode(HANDLE thread, DWORD* exitCode) {
  return GetExitCodeThread(thread, exitCode) ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV OsCloseThread(HANDLE thread) { return CloseHandle(thread) ? CKR_OK : CKR_FUNCTION_FAILED; }
