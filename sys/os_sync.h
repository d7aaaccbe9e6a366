// The system layer under the thread, mutex and event classes: the one place outside
// platform/ that knows which system it runs on (one source file per system, chosen by
// the build). Every function reports an OsResult.
#pragma once

#include "platform/win32.h"

// What a system call of this layer came to; the callers turn it into their own statuses.
enum class OsResult { kOk, kFailed };

constexpr OsResult OsResultOf(bool succeeded) {
  return succeeded ? OsResult::kOk : OsResult::kFailed;
}

// Returned in the index of OsWaitForObjects when the time-out passed.
constexpr DWORD kOsWaitTimedOut = 0xFFFFFFFFu;

typedef DWORD(WINAPI* OsThreadRoutine)(void* context);

// An unnamed mutex, not owned at creation; a null handle on failure. A thread may lock
// it again while it owns it. A mutex whose owner ended while holding
// it is acquired as abandoned, which counts as acquired.
OsResult OsCreateMutex(HANDLE* mutex);
OsResult OsLockMutex(HANDLE mutex);
OsResult OsUnlockMutex(HANDLE mutex);
// Waits until it can own the mutex, then releases it for good.
OsResult OsDestroyMutex(HANDLE mutex);

// An unnamed, manual-reset event, not signalled at creation; a null handle on failure.
OsResult OsCreateEvent(HANDLE* event);
OsResult OsSetEvent(HANDLE event);
OsResult OsCloseEvent(HANDLE event);

// Waits until one of `count` events is signalled (the lowest index wins) or the time-out
// in milliseconds passes (INFINITE waits without limit). OsResult::kOk with the index, or with
// kOsWaitTimedOut; OsResult::kFailed with the index unset.
OsResult OsWaitForObjects(DWORD count, const HANDLE* handles, DWORD timeout, DWORD* index);

// Starts `routine(context)` at once. OsResult::kFailed when no thread was made. The
// thread holds the module that contains this code loaded until it has left it for good
// (on Windows a module reference dropped by FreeLibraryAndExitThread; on Linux a
// thread-local destructor, which the loader waits for before it unmaps the library), so
// an unload while the thread still runs leaves the code mapped under it.
OsResult OsCreateThread(OsThreadRoutine routine, void* context, HANDLE* thread, DWORD* threadId);
// OsResult::kOk when the thread has ended or ends within the time-out.
OsResult OsWaitForThread(HANDLE thread, DWORD timeout);
// Beyond the list above, what the thread class needs of the system as well: the
// priority of a running thread, the exit code, and closing the handle of a thread (one
// that still runs goes on by itself).
OsResult OsSetThreadPriority(HANDLE thread, int priority);
OsResult OsGetThreadExitCode(HANDLE thread, DWORD* exitCode);
OsResult OsCloseThread(HANDLE thread);
