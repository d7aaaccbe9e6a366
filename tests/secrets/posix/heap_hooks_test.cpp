// What only the C heap's hooks see: blocks of the C library's own functions, CSecureBuffer
// blocks, and a block that realloc moves away from its contents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "encoding/secure_buffer.h"
#include "secrets/heap_watch.h"

namespace {

const char kProbe[] = "heap-watch-probe-8830417-not-a-pin";

class HeapHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* reason = CHeapWatch::Unavailable()) GTEST_SKIP() << reason;
    watch.LookFor(kProbe, std::strlen(kProbe));
  }

  CHeapWatch watch;
};

TEST_F(HeapHooksTest, CopyThatReallocLeavesBehindIsFound) {
  char* block = static_cast<char*>(std::malloc(sizeof kProbe));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, kProbe, sizeof kProbe);
  watch.Start();
  // Far larger, so that the block cannot grow in place.
  char* moved = static_cast<char*>(std::realloc(block, 1 << 20));
  ASSERT_NE(moved, nullptr);
  ASSERT_NE(moved, block);
  // Volatile: a plain memset before free is a dead store the compiler may drop.
  volatile char* copy = moved;
  for (size_t i = 0; i < sizeof kProbe; ++i) copy[i] = 0;
  std::free(moved);
  const std::vector<HeapFinding> findings = watch.Stop();
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].where, HeapFinding::kMovedByRealloc) << Describe(findings[0]);
  EXPECT_GE(findings[0].blockSize, sizeof kProbe);
}

TEST_F(HeapHooksTest, CLibraryBlocksAndSecureBuffersAreWatched) {
  watch.Start();
  std::free(strdup(kProbe));
  { CSecureBuffer secure(kProbe); }
  const uint64_t released = watch.ReleasedBlocks();
  const std::vector<HeapFinding> findings = watch.Stop();
  EXPECT_GE(released, 2u);
  ASSERT_EQ(findings.size(), 1u) << "the strdup copy, not the overwritten CSecureBuffer block";
  EXPECT_EQ(findings[0].where, HeapFinding::kReleased);
  EXPECT_EQ(findings[0].blockSize, sizeof kProbe);
}

}  // namespace
