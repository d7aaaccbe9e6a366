/*
 * Tests a recursive mutex owned by a thread, through what other threads can see of it: exclusion,
 * repeated locking by the owner, destruction while it is held, and an owner that ends without
 * unlocking. Events put the threads in order, so a case acts only once the mutex is known to be
 * held. Where a case must show that something has not happened yet, it waits a short time and
 * looks.
 */
#include "sys/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sys/event.h"
#include "sys/mutex_lock.h"
#include "sys/thread.h"

namespace {

// Runs `body` on a CThread.
template <typename Body>
class CBodyThread final : public CThread {
 public:
  explicit CBodyThread(Body body) : m_body(body) {}
  ~CBodyThread() = default;

 protected:
  DWORD Run(void*) override {
    m_body();
    return 0;
  }

 private:
  Body m_body;
};

template <typename Body>
CBodyThread<Body>* NewThread(Body body) {
  // The caller owns the object; the tests delete it after Wait has seen the thread end.
  return new CBodyThread<Body>(body);
}

TEST(Mutex, LocksExcludeEachOther) {
  CMutex mutex;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        CMutexLock lock(mutex);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Four threads add 10000 each to a plain int, so a lost update would show as a smaller total.
  EXPECT_EQ(counter, 40000);
}

TEST(Mutex, TheOwnerMayLockAgain) {
  CMutex mutex;
  mutex.Lock();
  mutex.Lock();
  mutex.Unlock();
  std::atomic<bool> taken{false};
  // Two locks and one unlock leave the mutex owned once, so this thread must block until the
  // second Unlock.
  std::thread other([&] {
    CMutexLock lock(mutex);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(taken) << "still owned once";
  mutex.Unlock();
  other.join();
  EXPECT_TRUE(taken);
}

TEST(Mutex, DestroyingAMutexHeldElsewhereWaitsForTheUnlock) {
  CMutex* mutex = new CMutex;
  CEvent locked, release, destroyed;
  auto holder = NewThread([&] {
    CMutexLock lock(*mutex);
    locked.Set();
    release.Wait(INFINITE);
  });
  ASSERT_TRUE(holder->Start(nullptr));
  ASSERT_TRUE(locked.Wait(5000));
  // The delete blocks while the holder has the mutex, so it needs a thread of its own; the test
  // thread stays free to set `release`.
  std::thread destroyer([&] {
    delete mutex;
    destroyed.Set();
  });
  EXPECT_FALSE(destroyed.Wait(200)) << "the destructor waits while another thread holds the mutex";
  release.Set();
  EXPECT_TRUE(destroyed.Wait(5000));
  destroyer.join();
  EXPECT_TRUE(holder->Wait(5000));
  delete holder;
}

// The owner ends without unlocking: the mutex is abandoned and the next lock, and
// destroying it, take it at once.
TEST(Mutex, AnAbandonedMutexIsTakenAtOnce) {
  CMutex* mutex = new CMutex;
  CEvent locked;
  auto owner = NewThread([&] {
    mutex->Lock();
    locked.Set();
  });
  ASSERT_TRUE(owner->Start(nullptr));
  ASSERT_TRUE(locked.Wait(5000));
  ASSERT_TRUE(owner->Wait(5000));
  EXPECT_FALSE(owner->IsRunning());

  CEvent relocked, destroyed;
  std::thread taker([&] {
    {
      CMutexLock lock(*mutex);
      relocked.Set();
    }
    delete mutex;
    destroyed.Set();
  });
  EXPECT_TRUE(relocked.Wait(5000));
  EXPECT_TRUE(destroyed.Wait(5000));
  taker.join();
  delete owner;
}

}  // namespace
