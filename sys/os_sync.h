// The system layer under the thread, mutex and event classes: the one place outside
// platform/ that knows which system it runs on (one source file per system, chosen by
// the build). Every function reports a CK_RV, CKR_OK on success.
#pragma once

#include "cryptoki/pkcs11_types.h"
#include "platform/win32.h"

// Returned in the index of OsWaitForObjects when the time-out passed.
constexpr DWORD kOsWaitTimedOut = 0xFFFFFFFFu;

typedef DWORD(WINAPI* OsThreadRoutine)(void* context);

// An unnamed mutex, not owned at creation; a null handle on failure. A thread may lock
// it again while it owns it. A mutex whose owner ended while holding
// it is acquired as abandoned, which counts as acquired.
CK_RV OsCreateMutex(HANDLE* mutex);
CK_RV OsLockMutex(HANDLE mutex);
CK_RV OsUnlockMutex(HANDLE mutex);
// Waits until it can own the mutex, then releases it for good.
CK_RV OsDestroyMutex(HANDLE mutex);

// An unnamed, manual-reset event, not signalled at creation; a null handle on failure.
CK_RV OsCreateEvent(HANDLE* event);
CK_RV OsSetEvent(HANDLE event);
CK_RV OsCloseEvent(HANDLE event);

// Waits until one of `count` events is signalled (the lowest index wins) or the time-out
// in milliseconds passes (INFINITE waits without limit). CKR_OK with the index, or with
// kOsWaitTimedOut; CKR_FUNCTION_FAILED with the index unset.
CK_RV OsWaitForObjects(DWORD count, const HANDLE* handles, DWORD timeout, DWORD* index);

// Starts `routine(context)` at once. CKR_FUNCTION_FAILED when no thread was made. The
// thread holds the module that contains this code loaded until it has left it for good
// (on Windows a module reference dropped by FreeLibraryAndExitThread; on Linux a
// thread-local destructor, which the loader waits for before it unmaps the library), so
// an unload while the thread still runs leaves the code mapped under it.
CK_RV OsCreateThread(OsThreadRoutine routine, void* context, HANDLE* thread, DWORD* threadId);
// CKR_OK when the thread has ended or ends within the time-out.
CK_RV OsWaitForThread(HANDLE thread, DWORD timeout);
// Beyond the list above, what the thread class needs of the system as well: the
// priority of a running thread, the exit code, and closing the handle of a thread (one
// that still runs goes on by itself).
CK_RV OsSetThreadPriority(HANDLE thread, int priority);
CK_RV OsGetThreadExitCode(HANDLE thread, DWORD* exitCode);
CK_RV OsCloseThread(HANDLE thread);
