/*
 * Checks HeapAlloc and HeapFree through their return values and the last error: zero filling on
 * request, a zero-byte block, freeing null, and a handle that is not the process heap.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32.h"

namespace {

TEST(ProcessHeap, ZeroMemoryFlagClearsReusedBlocks) {
  // Dirty a few blocks and free them so the allocator has garbage to hand back.
  constexpr size_t kSize = 4096;
  // A single round might be handed untouched memory that is zero anyway; dirtying and freeing a
  // block of the same size eight times makes reuse likely.
  for (int round = 0; round < 8; ++round) {
    void* dirty = HeapAlloc(GetProcessHeap(), 0, kSize);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xA5, kSize);
    ASSERT_TRUE(HeapFree(GetProcessHeap(), 0, dirty));
    auto* clean = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kSize));
    ASSERT_NE(clean, nullptr);
    for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(clean[i], 0) << "byte " << i;
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, clean));
  }
}

TEST(ProcessHeap, EdgeArguments) {
  ASSERT_NE(GetProcessHeap(), nullptr);
  EXPECT_EQ(GetProcessHeap(), GetProcessHeap());
  void* empty = HeapAlloc(GetProcessHeap(), 0, 0);
  EXPECT_NE(empty, nullptr) << "a zero-byte block is still a block";
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, empty));
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, nullptr));

  int other;
  EXPECT_EQ(HeapAlloc(&other, 0, 16), nullptr);
  // Cleared first so that the code read below must come from HeapFree, which has to check the heap
  // handle even when the block is null.
  SetLastError(0);
  EXPECT_FALSE(HeapFree(&other, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
