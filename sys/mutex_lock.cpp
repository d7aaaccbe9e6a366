/*
 * Locks the mutex on construction and unlocks it on destruction.
 */
#include "sys/mutex_lock.h"

CMutexLock::CMutexLock(CMutex& mutex) : m_mutex(&mutex) { m_mutex->Lock(); }

CMutexLock::~CMutexLock() { m_mutex->Unlock(); }
