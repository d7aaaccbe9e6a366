#include "sys/mutex.h"

#include "sys/os_sync.h"

// A failure of the system calls leaves a null handle; the calls on it fail in turn and
// nobody is told, which is all a lock can do without a way to report.
CMutex::CMutex() { OsCreateMutex(&m_mutex); }

CMutex::~CMutex() { OsDestroyMutex(m_mutex); }

void CMutex::Lock() { OsLockMutex(m_mutex); }

void CMutex::Unlock() { OsUnlockMutex(m_mutex); }
