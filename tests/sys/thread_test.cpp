/*
 * Follows a thread object through its states: never started, running, ended and started again. The
 * probe records its runs and its parameter, sets `started`, and can then stay in Run until
 * `release` is set, so a test can examine a thread known to be running. The tests then compare
 * what Start, Wait, GetExitCode and IsRunning report in those states.
 */
#include "sys/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sys/event.h"
#include "sys/mutex.h"
#include "sys/mutex_lock.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts its runs, reports its parameter, and holds until released when asked to.
class CProbeThread final : public CThread {
 public:
  explicit CProbeThread(bool hold) : m_hold(hold) {}
  ~CProbeThread() = default;

  std::atomic<int> runs{0};
  std::atomic<void*> parameter{nullptr};
  CEvent started;
  CEvent release;

 protected:
  DWORD Run(void* value) override {
    ++runs;
    parameter = value;
    // Set after the count and the parameter are stored, so a test that has waited for it finds
    // both.
    started.Set();
    if (m_hold) release.Wait(INFINITE);
    return 7;  // not the thread's exit code
  }

 private:
  bool m_hold;
};

TEST(Thread, RunsOnceWithItsParameterAndEndsWithExitCodeZero) {
  CProbeThread thread(false);
  EXPECT_FALSE(thread.IsRunning());
  int value = 0;
  ASSERT_TRUE(thread.Start(&value));
  ASSERT_TRUE(thread.Wait(5000));
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.runs, 1);
  EXPECT_EQ(thread.parameter, &value);
  // Starts at 1, so the 0 expected below must come from GetExitCode.
  DWORD code = 1;
  ASSERT_TRUE(thread.GetExitCode(code));
  EXPECT_EQ(code, 0u);
}

TEST(Thread, StartWhileRunningIsRefused) {
  CProbeThread thread(true);
  ASSERT_TRUE(thread.Start(nullptr));
  ASSERT_TRUE(thread.started.Wait(5000));
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_FALSE(thread.Start(nullptr));
  DWORD code = 0;
  ASSERT_TRUE(thread.GetExitCode(code));
  EXPECT_EQ(code, 259u) << "STILL_ACTIVE";
  EXPECT_FALSE(thread.Wait(100)) << "it is still running";
  thread.release.Set();
  ASSERT_TRUE(thread.Wait(5000));
  EXPECT_EQ(thread.runs, 1) << "the refused start made no thread";
}

TEST(Thread, WaitOnAnEndedThreadReturnsAtOnce) {
  CProbeThread thread(false);
  ASSERT_TRUE(thread.Start(nullptr));
  ASSERT_TRUE(thread.Wait(5000));
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(thread.Wait(500));
  EXPECT_TRUE(thread.Wait(0));
  // The limit lies below the 500 ms timeout: a Wait that slept through its timeout on an ended
  // thread would fail here.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 450);
}

TEST(Thread, AnEndedThreadCanBeStartedAgain) {
  CProbeThread thread(false);
  ASSERT_TRUE(thread.Start(nullptr));
  ASSERT_TRUE(thread.Wait(5000));
  ASSERT_TRUE(thread.Start(nullptr));
  ASSERT_TRUE(thread.Wait(5000));
  EXPECT_EQ(thread.runs, 2);
}

TEST(Thread, NeverStartedThreadHasNothingToWaitFor) {
  CProbeThread thread(false);
  EXPECT_FALSE(thread.Wait(0));
  DWORD code = 0;
  EXPECT_FALSE(thread.GetExitCode(code));
  EXPECT_FALSE(thread.IsRunning());
  // No result to check: the call must merely return when there is no thread yet.
  thread.SetPriority(1);
}

}  // namespace
