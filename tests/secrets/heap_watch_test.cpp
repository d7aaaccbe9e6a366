// The heap watch itself: it must see an unwiped copy released or still held, and see
// nothing in storage overwritten before release, or the checks built on it prove nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "secrets/heap_watch.h"

namespace {

// Longer than any short-string buffer, so every std::string of it is on the heap.
const char kProbe[] = "heap-watch-probe-5550193-not-a-pin";

class HeapWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* reason = CHeapWatch::Unavailable()) GTEST_SKIP() << reason;
    watch.LookFor(kProbe, std::strlen(kProbe));
  }

  CHeapWatch watch;
};

TEST_F(HeapWatchTest, CopyReleasedUnwipedIsFoundAndOneOverwrittenFirstIsNot) {
  watch.Start();
  { std::string loose(kProbe); }
  {
    std::string wiped(kProbe);
    volatile char* bytes = &wiped[0];
    for (size_t i = 0; i < wiped.size(); ++i) bytes[i] = 0;
  }
  const std::vector<HeapFinding> findings = watch.Stop();
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].where, HeapFinding::kReleased) << Describe(findings[0]);
  EXPECT_EQ(findings[0].offset, 0u);
  EXPECT_GE(watch.ReleasedBlocks(), 2u);
}

TEST_F(HeapWatchTest, CopyStillHeldAtTheEndIsFound) {
  watch.Start();
  auto held = std::make_unique<std::string>(std::string("prefix:") + kProbe);
  const std::vector<HeapFinding> findings = watch.Stop();
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].where, HeapFinding::kStillHeld) << Describe(findings[0]);
  EXPECT_EQ(findings[0].offset, 7u);
  volatile char* bytes = &(*held)[0];
  for (size_t i = 0; i < held->size(); ++i) bytes[i] = 0;
}

TEST_F(HeapWatchTest, BlocksAllocatedBeforeTheWatchAreSearchedWhenReleased) {
  auto before = std::make_unique<std::string>(kProbe);
  watch.Start();
  before.reset();
  const std::vector<HeapFinding> findings = watch.Stop();
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].where, HeapFinding::kReleased);
}

TEST_F(HeapWatchTest, NothingIsWatchedAfterStop) {
  watch.Start();
  ASSERT_TRUE(watch.Stop().empty());
  { std::string loose(kProbe); }
  CHeapWatch next;
  next.LookFor(kProbe, std::strlen(kProbe));
  next.Start();
  EXPECT_TRUE(next.Stop().empty()) << "a copy released while no watch ran is not a finding";
}

}  // namespace
