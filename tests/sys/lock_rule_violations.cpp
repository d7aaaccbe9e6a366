// The lock rules are checked only when something would let a broken one through: each
// case below breaks one rule and the clang build must refuse it (tests/sys/CMakeLists.txt
// compiles the file once per case and looks for clang's error). Without a case it keeps
// every rule and must compile, so a refusal is the rule's doing and nothing else's.
#include <string>

#include "sys/mutex.h"
#include "sys/mutex_lock.h"
#include "sys/std_mutex.h"

class CGuardedCounter {
 public:
  void Add() EXCLUDES(m_mutex) {
    CMutexLock lock(m_mutex);
    AddLocked();
  }

  void SetText(const std::string& text) EXCLUDES(m_textMutex) {
    CStdMutexLock lock(m_textMutex);
    m_text = text;
  }

  std::string Text() EXCLUDES(m_textMutex) {
#if !defined(QZR_BREAK_GUARDED_READ)
    CStdMutexLock lock(m_textMutex);
#endif
    return m_text;
  }

  void AddTwice() EXCLUDES(m_mutex) {
    Add();
#if defined(QZR_BREAK_EXCLUDED_HELD)
    CMutexLock lock(m_mutex);
#endif
    Add();
  }

  int Count() EXCLUDES(m_mutex) {
    CMutexLock lock(m_mutex);
    return m_count;
  }

  void Reset() EXCLUDES(m_mutex) {
#if !defined(QZR_BREAK_GUARDED_WRITE)
    CMutexLock lock(m_mutex);
#endif
    m_count = 0;
  }

  void AddAfterScope() EXCLUDES(m_mutex) {
    {
      CMutexLock lock(m_mutex);
      AddLocked();
    }
#if defined(QZR_BREAK_AFTER_SCOPE)
    ++m_count;
#endif
  }

  void AddUnlocked() EXCLUDES(m_mutex) {
#if defined(QZR_BREAK_REQUIRED_NOT_HELD)
    AddLocked();
#else
    Add();
#endif
  }

 private:
  void AddLocked() REQUIRES(m_mutex) { ++m_count; }

  CMutex m_mutex;
  int m_count GUARDED_BY(m_mutex) = 0;
  CStdMutex m_textMutex;
  std::string m_text GUARDED_BY(m_textMutex);
};

int UseEveryRule() {
  CGuardedCounter counter;
  counter.AddTwice();
  counter.AddAfterScope();
  counter.AddUnlocked();
  counter.SetText("text");
  const int count = counter.Count() + static_cast<int>(counter.Text().size());
  counter.Reset();
  return count;
}
