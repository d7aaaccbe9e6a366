/*
 * Checks the event class and the OS wait functions against real time: a wait's result shows
 * whether the event was set, and the elapsed time shows whether the wait blocked. The event class
 * is tested first, alone and across two threads, then waits on several raw handles, which report
 * through both a result code and an index.
 */
#include "sys/event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sys/os_sync.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(Event, WaitOnAnEventNeverSetTimesOut) {
  CEvent event;
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(event.Wait(500));
  // The 50 ms of slack allows for a timer that wakes slightly early and for the cast, which cuts
  // 499.9 ms to 499.
  EXPECT_GE(MillisecondsSince(start), 450) << "it waited for the time-out";
  EXPECT_FALSE(event.Wait(0));
}

TEST(Event, ASetEventStaysSet) {
  CEvent event;
  event.Set();
  const Clock::time_point start = Clock::now();
  // If a wait reset the event, the INFINITE one would hang.
  for (DWORD timeout : {500u, 0u, INFINITE, 500u}) {
    SCOPED_TRACE(timeout);
    EXPECT_TRUE(event.Wait(timeout)) << "manual reset: every later wait succeeds";
  }
  EXPECT_LT(MillisecondsSince(start), 450) << "no wait reached its time-out";
  event.Set();
  EXPECT_TRUE(event.Wait(0)) << "setting twice is harmless";
}

TEST(Event, SetFromAnotherThreadWakesAWaiter) {
  CEvent event;
  std::thread setter([&event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    event.Set();
  });
  // Passes whichever thread runs first, since an event set early stays set.
  EXPECT_TRUE(event.Wait(INFINITE));
  // The setter uses the event by reference, so it must end before the event is destroyed.
  setter.join();
}

TEST(OsWaitForObjects, ReportsTheFirstSignalledEventOrTheTimeOut) {
  HANDLE events[3] = {};
  for (HANDLE& event : events) ASSERT_EQ(OsCreateEvent(&event), OsResult::kOk);
  // 7 is no index into the three handles, so an unwritten result shows.
  DWORD index = 7;
  EXPECT_EQ(OsWaitForObjects(3, events, 50, &index), OsResult::kOk);
  EXPECT_EQ(index, kOsWaitTimedOut);
  index = 7;
  EXPECT_EQ(OsWaitForObjects(3, events, 0, &index), OsResult::kOk);
  EXPECT_EQ(index, kOsWaitTimedOut);

  OsSetEvent(events[2]);
  EXPECT_EQ(OsWaitForObjects(3, events, INFINITE, &index), OsResult::kOk);
  EXPECT_EQ(index, 2u);
  // Event 2 is still set from before, so two are now signalled and 1 must win.
  OsSetEvent(events[1]);
  EXPECT_EQ(OsWaitForObjects(3, events, 500, &index), OsResult::kOk);
  EXPECT_EQ(index, 1u) << "the lowest signalled index";
  for (HANDLE event : events) EXPECT_EQ(OsCloseEvent(event), OsResult::kOk);
}

TEST(OsWaitForObjects, FailsOnBadHandles) {
  HANDLE event = nullptr;
  ASSERT_EQ(OsCreateEvent(&event), OsResult::kOk);
  HANDLE withNull[2] = {event, nullptr};
  DWORD index = 7;
  EXPECT_EQ(OsWaitForObjects(2, withNull, 0, &index), OsResult::kFailed);
  EXPECT_EQ(index, 7u) << "the index is left unset";
  EXPECT_EQ(OsWaitForObjects(0, withNull, 0, &index), OsResult::kFailed);
  OsCloseEvent(event);
}

}  // namespace
