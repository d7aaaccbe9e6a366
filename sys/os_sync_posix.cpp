// The system layer on Linux, on pthreads.
//
// Mutexes are recursive and robust: when the owning thread ends while holding
// one, the next lock gets EOWNERDEAD, makes the mutex consistent and owns
// it: the abandoned mutex of Windows.
//
// Events share one lock and one condition (on the monotonic clock), so that a wait can
// watch several events at once; they are manual-reset.
//
// Threads keep the library holding this code mapped while they run: a thread-local
// object with a destructor, registered from this library, makes the loader keep the
// library until that destructor has run at the thread's end, even when its last
// reference is dropped (dlclose) in the meantime. The library is unmapped at the next
// unload of the process after the thread has ended.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <type_traits>

#include "sys/os_sync.h"

namespace {

constexpr DWORD kStillActive = 259;  // the Windows exit code of a running thread
constexpr DWORD kMaximumWaitObjects = 64;

// Locks a pthread mutex for a scope.
class CPthreadLock {
 public:
  explicit CPthreadLock(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
  ~CPthreadLock() { pthread_mutex_unlock(&m_mutex); }
  CPthreadLock(const CPthreadLock&) = delete;
  CPthreadLock& operator=(const CPthreadLock&) = delete;

 private:
  pthread_mutex_t& m_mutex;
};

timespec Deadline(DWORD timeout) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += timeout / 1000;
  now.tv_nsec += static_cast<long>(timeout % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

bool InitMonotonicCondition(pthread_cond_t& condition) {
  pthread_condattr_t attributes;
  if (pthread_condattr_init(&attributes) != 0) return false;
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  const bool made = pthread_cond_init(&condition, &attributes) == 0;
  pthread_condattr_destroy(&attributes);
  return made;
}

// Waits on `condition` until `done()` or the time-out; true when done.
template <typename Done>
bool WaitUntil(pthread_mutex_t& mutex, pthread_cond_t& condition, DWORD timeout, Done done) {
  const timespec deadline = Deadline(timeout == INFINITE ? 0 : timeout);
  while (!done()) {
    if (timeout == 0) return false;
    const int result = timeout == INFINITE ? pthread_cond_wait(&condition, &mutex)
                                           : pthread_cond_timedwait(&condition, &mutex, &deadline);
    if (result == ETIMEDOUT) return done();
  }
  return true;
}

// --- mutexes

struct CMutexObject {
  pthread_mutex_t mutex;
};

bool Lock(CMutexObject* object) {
  const int result = pthread_mutex_lock(&object->mutex);
  if (result == EOWNERDEAD) return pthread_mutex_consistent(&object->mutex) == 0;
  return result == 0;
}

// --- events

struct CEventObject {
  bool signalled = false;
};

struct CEventHub {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed;
  CEventHub() { InitMonotonicCondition(changed); }
};
static_assert(std::is_trivially_destructible<CEventHub>::value, "no destructor runs at exit");

CEventHub& Hub() {
  // Trivially destroyed, so usable during exit; and not on the heap, so that a library
  // holding this code leaves nothing behind when it is unloaded.
  static CEventHub hub;
  return hub;
}

// --- threads

struct CThreadState {
  pthread_t thread;
  OsThreadRoutine routine;
  void* context;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t endedCondition;
  bool ended = false;
  DWORD exitCode = kStillActive;
  std::atomic<int> references{2};  // the handle and the thread itself

  void Release() {
    if (--references == 0) {
      pthread_cond_destroy(&endedCondition);
      delete this;
    }
  }
};

struct CThreadHandle {
  CThreadState* state;
  bool joined = false;  // used by the handle's owner only
};

// Marks the thread ended however its routine leaves.
class CEndOfThread {
 public:
  explicit CEndOfThread(CThreadState* state) : m_state(state) {}
  ~CEndOfThread() {
    {
      CPthreadLock lock(m_state->mutex);
      m_state->ended = true;
      m_state->exitCode = exitCode;
      pthread_cond_broadcast(&m_state->endedCondition);
    }
    m_state->Release();
  }
  DWORD exitCode = 0;

 private:
  CThreadState* m_state;
};

// Its destructor is the thread's last code in this library; see the top of the file.
class CLibraryHold {
 public:
  ~CLibraryHold() { m_held = false; }
  void Hold() { m_held = true; }

 private:
  bool m_held = false;
};

void* Trampoline(void* argument) {
  static thread_local CLibraryHold hold;
  hold.Hold();
  CThreadState* state = static_cast<CThreadState*>(argument);
  CEndOfThread end(state);
  end.exitCode = state->routine(state->context);
  return nullptr;
}

bool Ended(CThreadState* state, DWORD timeout) {
  CPthreadLock lock(state->mutex);
  return WaitUntil(state->mutex, state->endedCondition, timeout, [state] { return state->ended; });
}

// An ended thread is joined, as a Windows thread handle is signalled only once the
// thread is gone: its thread-local destructors (the library hold's among them) have run
// by then, so an unload that follows may unmap the library at once.
void JoinEnded(CThreadHandle* handle) {
  if (handle->joined || pthread_equal(handle->state->thread, pthread_self())) return;
  pthread_join(handle->state->thread, nullptr);
  handle->joined = true;
}

// Reaps an ended thread, or lets one that still runs go on by itself.
void CloseHandleOf(CThreadHandle* handle) {
  CThreadState* state = handle->state;
  bool ended;
  {
    CPthreadLock lock(state->mutex);
    ended = state->ended;
  }
  if (ended) JoinEnded(handle);
  if (!handle->joined) pthread_detach(state->thread);
  state->Release();
  delete handle;
}

}  // namespace

OsResult OsCreateMutex(HANDLE* mutex) {
  *mutex = nullptr;
  CMutexObject* object = new (std::nothrow) CMutexObject;
  if (!object) return OsResult::kFailed;
  pthread_mutexattr_t attributes;
  bool made = pthread_mutexattr_init(&attributes) == 0;
  if (made) {
    made = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
           pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
           pthread_mutex_init(&object->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
  }
  if (!made) {
    delete object;
    return OsResult::kFailed;
  }
  *mutex = object;
  return OsResult::kOk;
}

OsResult OsLockMutex(HANDLE mutex) {
  if (!mutex) return OsResult::kFailed;
  return OsResultOf(Lock(static_cast<CMutexObject*>(mutex)));
}

OsResult OsUnlockMutex(HANDLE mutex) {
  if (!mutex) return OsResult::kFailed;
  return OsResultOf(pthread_mutex_unlock(&static_cast<CMutexObject*>(mutex)->mutex) == 0);
}

OsResult OsDestroyMutex(HANDLE mutex) {
  if (!mutex) return OsResult::kFailed;
  CMutexObject* object = static_cast<CMutexObject*>(mutex);
  if (!Lock(object)) return OsResult::kFailed;
  pthread_mutex_unlock(&object->mutex);
  pthread_mutex_destroy(&object->mutex);
  delete object;
  return OsResult::kOk;
}

OsResult OsCreateEvent(HANDLE* event) {
  *event = new (std::nothrow) CEventObject;
  return OsResultOf(*event);
}

OsResult OsSetEvent(HANDLE event) {
  if (!event) return OsResult::kFailed;
  CEventHub& hub = Hub();
  CPthreadLock lock(hub.mutex);
  static_cast<CEventObject*>(event)->signalled = true;
  pthread_cond_broadcast(&hub.changed);
  return OsResult::kOk;
}

OsResult OsCloseEvent(HANDLE event) {
  if (!event) return OsResult::kFailed;
  CPthreadLock lock(Hub().mutex);
  delete static_cast<CEventObject*>(event);
  return OsResult::kOk;
}

OsResult OsWaitForObjects(DWORD count, const HANDLE* handles, DWORD timeout, DWORD* index) {
  if (count == 0 || count > kMaximumWaitObjects || !handles || !index) return OsResult::kFailed;
  for (DWORD i = 0; i < count; ++i) {
    if (!handles[i]) return OsResult::kFailed;
  }
  CEventHub& hub = Hub();
  CPthreadLock lock(hub.mutex);
  DWORD signalled = kOsWaitTimedOut;
  WaitUntil(hub.mutex, hub.changed, timeout, [&] {
    for (DWORD i = 0; i < count; ++i) {
      if (static_cast<const CEventObject*>(handles[i])->signalled) {
        signalled = i;
        return true;
      }
    }
    return false;
  });
  *index = signalled;
  return OsResult::kOk;
}

OsResult OsCreateThread(OsThreadRoutine routine, void* context, HANDLE* thread, DWORD* threadId) {
  static std::atomic<DWORD> lastId{0};
  *thread = nullptr;
  CThreadState* state = new (std::nothrow) CThreadState;
  CThreadHandle* handle = new (std::nothrow) CThreadHandle{state};
  if (!state || !handle || !InitMonotonicCondition(state->endedCondition)) {
    delete state;
    delete handle;
    return OsResult::kFailed;
  }
  state->routine = routine;
  state->context = context;
  if (pthread_create(&state->thread, nullptr, Trampoline, state) != 0) {
    pthread_cond_destroy(&state->endedCondition);
    delete state;
    delete handle;
    return OsResult::kFailed;
  }
  if (threadId) *threadId = ++lastId;
  *thread = handle;
  return OsResult::kOk;
}

OsResult OsWaitForThread(HANDLE thread, DWORD timeout) {
  if (!thread) return OsResult::kFailed;
  CThreadHandle* handle = static_cast<CThreadHandle*>(thread);
  if (!Ended(handle->state, timeout)) return OsResult::kFailed;
  JoinEnded(handle);
  return OsResult::kOk;
}

// Threads of the normal scheduling class have no priority of their own on Linux; the
// value is kept by the caller and has no effect here.
OsResult OsSetThreadPriority(HANDLE thread, int) { return OsResultOf(thread); }

OsResult OsGetThreadExitCode(HANDLE thread, DWORD* exitCode) {
  if (!thread || !exitCode) return OsResult::kFailed;
  CThreadState* state = static_cast<CThreadHandle*>(thread)->state;
  CPthreadLock lock(state->mutex);
  *exitCode = state->ended ? state->exitCode : kStillActive;
  return OsResult::kOk;
}

OsResult OsCloseThread(HANDLE thread) {
  if (!thread) return OsResult::kFailed;
  CloseHandleOf(static_cast<CThreadHandle*>(thread));
  return OsResult::kOk;
}
