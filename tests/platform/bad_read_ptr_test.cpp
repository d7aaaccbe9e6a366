/*
 * Checks that IsBadReadPtr reports a range as bad as soon as one of its bytes cannot be read, and
 * as good otherwise. The fixture maps a readable page directly before a protected one, so ranges
 * can be placed exactly at the border. The remaining tests cover memory that has been unmapped,
 * calls from several threads at once, and a forked child that probes beside its parent.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

size_t PageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

// Two pages: the first readable, the second not.
class GuardedPages : public ::testing::Test {
 protected:
  void SetUp() override {
    m_base = static_cast<unsigned char*>(
        ::mmap(nullptr, 2 * PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(m_base, MAP_FAILED);
    ASSERT_EQ(::mprotect(m_base + PageSize(), PageSize(), PROT_NONE), 0);
  }
  void TearDown() override { ::munmap(m_base, 2 * PageSize()); }

  unsigned char* m_base = nullptr;
};

TEST_F(GuardedPages, ReadableRangesAreGood) {
  EXPECT_FALSE(IsBadReadPtr(m_base, 4));
  EXPECT_FALSE(IsBadReadPtr(m_base, PageSize()));
  // With pages of 4096 bytes this covers 4092 to 4095, the last range of four that still fits.
  EXPECT_FALSE(IsBadReadPtr(m_base + PageSize() - 4, 4)) << "ends on the page's last byte";
  const int onStack = 7;
  EXPECT_FALSE(IsBadReadPtr(&onStack, sizeof onStack));
  static const char kText[] = "Qz4p";
  EXPECT_FALSE(IsBadReadPtr(kText, 4));
}

TEST_F(GuardedPages, UnreadableRangesAreBad) {
  EXPECT_TRUE(IsBadReadPtr(nullptr, 4));
  EXPECT_TRUE(IsBadReadPtr(m_base + PageSize(), 4)) << "a PROT_NONE page";
  // Covers 4094 to 4097 with such pages, so the first two bytes are readable and the last two are
  // not. A probe of the first byte alone would miss it.
  EXPECT_TRUE(IsBadReadPtr(m_base + PageSize() - 2, 4)) << "crosses into the PROT_NONE page";
  EXPECT_TRUE(IsBadReadPtr(m_base, 2 * PageSize()));
  // The start is two below the top of the address space, so start plus 4 overflows to 2.
  EXPECT_TRUE(IsBadReadPtr(reinterpret_cast<void*>(~uintptr_t{0} - 1), 4)) << "wraps around";
}

TEST_F(GuardedPages, ZeroLengthIsNeverBad) {
  EXPECT_FALSE(IsBadReadPtr(m_base, 0));
  // No byte is read for a length of zero, so even a protected address is fine.
  EXPECT_FALSE(IsBadReadPtr(m_base + PageSize(), 0));
}

TEST(IsBadReadPtr, FreedAndUnmappedMemoryIsBad) {
  void* block = ::mmap(nullptr, PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  static_cast<unsigned char*>(block)[0] = 'Q';
  EXPECT_FALSE(IsBadReadPtr(block, 4));
  ASSERT_EQ(::munmap(block, PageSize()), 0);
  // Nothing may be mapped between the unmapping and this probe, or the address could be in use
  // again.
  EXPECT_TRUE(IsBadReadPtr(block, 4));
}

TEST(IsBadReadPtr, WorksFromManyThreadsAndAfterFork) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&wrong] {
      const int local = 1;
      for (int i = 0; i < 500; ++i) {
        if (IsBadReadPtr(&local, sizeof local) || !IsBadReadPtr(nullptr, 1)) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);

  // The child must not share the parent's probe pipe.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit code, as a failed expectation in it would not reach the
  // parent's results. It leaves by _exit, which skips the exit handlers inherited from the parent.
  if (pid == 0) {
    const int local = 1;
    const bool ok = !IsBadReadPtr(&local, sizeof local) && IsBadReadPtr(nullptr, 1);
    ::_exit(ok ? 0 : 1);
  }
  const int local = 1;
  EXPECT_FALSE(IsBadReadPtr(&local, sizeof local));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
