/*
 * Exercises a byte buffer whose copies and sub-ranges share one reference-counted heap block, and
 * checks when it shares, detaches, resizes and releases that block. The tests act through the
 * public methods, then look at block, storage, capacity and holder count through the inspector.
 * Releases are seen another way: the fixture registers a callback that scans a block being handed
 * back for the 0xAA pattern and appends the finding to a global list. That list outlives a single
 * test, so it is emptied before each one and again inside the loops that expect an exact number of
 * releases.
 */
#include "encoding/secure_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "encoding/buffer_bytes.h"
#include "encoding/secure_buffer_internal.h"

namespace {

using Inspect = CSecureBufferInspector;

// What the heap got back, block by block.
struct FreedBlock {
  // Serves as an identity to compare with an address noted earlier; the tests don't read through
  // it once the callback has returned.
  const uint8_t* storage;
  uint32_t capacity;
  bool wiped;
};
// Global because the callback receives no context argument. It has no lock, so a test with several
// threads must not let them release blocks.
std::vector<FreedBlock> g_freed;

// Reads the storage itself, so it has to be called after the wipe and while the memory is still
// valid. A block of capacity 0 has no bytes to read and counts as wiped.
void RecordFree(const uint8_t* storage, uint32_t capacity) {
  bool wiped = true;
  for (uint32_t i = 0; i < capacity; ++i) {
    wiped = wiped && storage[i] == 0xAA;
  }
  g_freed.push_back({storage, capacity, wiped});
}

// Locals of a test body are destroyed before TearDown, so their releases are still recorded, but
// after the body's own checks have run.
class SecureBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_freed.clear();
    SetSecureBufferFreeObserver(RecordFree);
  }
  void TearDown() override { SetSecureBufferFreeObserver(nullptr); }
};

// Gives a buffer that is the sole holder of its block, so the tests can count from 1. The text
// goes through a C string and would end at an embedded zero.
CSecureBuffer Private(const std::string& text) {
  return CSecureBuffer(text.c_str());
}

TEST_F(SecureBufferTest, EmptyBufferHasNoBlockAndReadsTheSharedEmptyValue) {
  CSecureBuffer empty;
  EXPECT_EQ(Inspect::Block(empty), nullptr);
  EXPECT_EQ(empty.GetLength(), 0u);
  ASSERT_EQ(empty.GetData(), Inspect::SharedEmptyValue());
  // At least eight bytes must be readable behind the pointer although the length is 0.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(empty.GetData()[i], 0) << i;
  }
  CSecureBuffer other;
  EXPECT_EQ(other.GetData(), empty.GetData());
}

// Unlike a default-constructed buffer, these three own a block, and their data pointer is that
// block's storage rather than the shared empty value.
TEST_F(SecureBufferTest, NoTextAndNoBytesStillGetABlockOfCapacityZero) {
  const char none[] = "";
  const CSecureBuffer fromNull(static_cast<const char*>(nullptr));
  const CSecureBuffer fromEmptyText("");
  const CSecureBuffer fromNoBytes(none, 0);
  for (const CSecureBuffer* buffer : {&fromNull, &fromEmptyText, &fromNoBytes}) {
    EXPECT_NE(Inspect::Block(*buffer), nullptr);
    EXPECT_EQ(Inspect::Capacity(*buffer), 0u);
    EXPECT_EQ(buffer->GetLength(), 0u);
    EXPECT_EQ(buffer->GetData(), Inspect::Storage(*buffer));
  }
}

TEST_F(SecureBufferTest, TextContentsLeaveOutTheTerminatingZero) {
  const CSecureBuffer text("abc");
  EXPECT_EQ(Bytes(text), Text("abc"));
  EXPECT_EQ(Inspect::Capacity(text), 16u);
}

TEST_F(SecureBufferTest, CapacityIsTheLatestRequestRoundedUpTo16) {
  struct Case {
    uint32_t request;
    uint32_t capacity;
  };
  // The values sit on both sides of a multiple of 16: 16 stays 16, 17 becomes 32, 4096 stays and
  // 4097 becomes 4112. A request of 0 is not rounded up to 16.
  const Case cases[] = {{0, 0},   {1, 16},  {15, 16}, {16, 16}, {17, 32}, {31, 32},
                        {32, 32}, {33, 48}, {100, 112}, {4096, 4096}, {4097, 4112}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    CSecureBuffer viaAlloc;
    ASSERT_TRUE(viaAlloc.Alloc(c.request));
    EXPECT_EQ(Inspect::Capacity(viaAlloc), c.capacity);
    EXPECT_EQ(viaAlloc.GetLength(), 0u);

    // Tracked exactly: shrinking from a large block gives the small capacity again.
    CSecureBuffer viaSetLength;
    // 5000 rounds up to 5008, which is larger than the capacity of any case, so the next call has
    // to shrink.
    ASSERT_NE(viaSetLength.SetLength(5000), nullptr);
    ASSERT_NE(viaSetLength.SetLength(c.request), nullptr);
    EXPECT_EQ(Inspect::Capacity(viaSetLength), c.capacity);
    EXPECT_EQ(viaSetLength.GetLength(), c.request);
  }
}

TEST_F(SecureBufferTest, CopiesAndAssignmentsShareTheBlock) {
  CSecureBuffer original = Private("secret");
  const void* block = Inspect::Block(original);
  CSecureBuffer copy(original);
  CSecureBuffer assigned;
  assigned = original;
  EXPECT_EQ(Inspect::Block(copy), block);
  EXPECT_EQ(Inspect::Block(assigned), block);
  EXPECT_EQ(copy.GetData(), original.GetData());
  EXPECT_EQ(Inspect::ReferenceCount(original), 3);

  // Source and target already hold the same block in both assignments, so the count must come out
  // at 3 again, for original, copy and assigned.
  assigned = assigned;  // NOLINT: self-assignment is the case under test
  copy = original;
  EXPECT_EQ(Inspect::ReferenceCount(original), 3);
  EXPECT_EQ(Bytes(assigned), Text("secret"));
  EXPECT_TRUE(g_freed.empty());
}

TEST_F(SecureBufferTest, AssigningASubRangeOfTheSameBlockOnlyMovesTheView) {
  CSecureBuffer buffer = Private("abcdef");
  // The temporary from Mid is a second holder until the statement ends; the count of 1 below shows
  // that its reference was given back. The empty release list shows that the three bytes were not
  // moved to another block.
  buffer = buffer.Mid(2, 3);
  EXPECT_EQ(Inspect::ReferenceCount(buffer), 1);
  EXPECT_EQ(Bytes(buffer), Text("cde"));
  EXPECT_TRUE(g_freed.empty());
}

// Every operation that changes contents gives the changed buffer its own block and leaves
// its former co-holder exactly as it was.
TEST_F(SecureBufferTest, ChangingACopyNeverChangesTheOriginal) {
  struct Change {
    const char* name;
    std::function<void(CSecureBuffer&)> apply;
    std::vector<uint8_t> expected;
  };
  // Each of these results would fit the existing 16-byte block, even "secret!" or "Secret" with
  // its zero, so sharing is the sole reason for a new block. The expected bytes also show what
  // survives: SetLength(2) keeps "se" before the X replaces the e, Realloc(3) keeps "sec", and
  // Alloc keeps nothing.
  const Change changes[] = {
      {"SetLength", [](CSecureBuffer& b) { b.SetLength(2)[1] = 'X'; }, Text("sX")},
      {"Fill", [](CSecureBuffer& b) { b.Fill(3, 0x33); }, Hex("333333")},
      {"CStr", [](CSecureBuffer& b) { b.CStr()[0] = 'S'; }, Text("Secret")},
      {"Append", [](CSecureBuffer& b) { b.Append(CSecureBuffer("!")); }, Text("secret!")},
      {"Alloc", [](CSecureBuffer& b) { b.Alloc(6); }, {}},
      {"Realloc", [](CSecureBuffer& b) { b.Realloc(3); }, Text("sec")},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    CSecureBuffer original = Private("secret");
    CSecureBuffer copy = original;
    change.apply(copy);
    EXPECT_EQ(Bytes(copy), change.expected);
    EXPECT_NE(Inspect::Block(copy), Inspect::Block(original));
    EXPECT_EQ(Inspect::ReferenceCount(copy), 1);
    EXPECT_EQ(Inspect::ReferenceCount(original), 1);
    EXPECT_EQ(Bytes(original), Text("secret"));
  }
}

TEST_F(SecureBufferTest, CStrGrowsOnlyWhenTheZeroDoesNotFit) {
  // 16 characters and the zero need 17 bytes, which rounds up to 32. The 15 characters further
  // down need exactly 16 and stay where they are.
  CSecureBuffer sixteen = Private("0123456789abcdef");
  const char* text = sixteen.CStr();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(Inspect::Capacity(sixteen), 32u);
  EXPECT_EQ(sixteen.GetLength(), 16u);
  EXPECT_STREQ(text, "0123456789abcdef");
  ASSERT_EQ(g_freed.size(), 1u);  // the 16-byte block it outgrew
  EXPECT_TRUE(g_freed[0].wiped);

  CSecureBuffer fifteen = Private("0123456789abcde");
  const void* block = Inspect::Block(fifteen);
  text = fifteen.CStr();
  EXPECT_EQ(Inspect::Block(fifteen), block);
  EXPECT_EQ(Inspect::Capacity(fifteen), 16u);
  EXPECT_EQ(fifteen.GetLength(), 15u);
  EXPECT_STREQ(text, "0123456789abcde");
  EXPECT_EQ(g_freed.size(), 1u);

  CSecureBuffer empty;
  text = empty.CStr();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  // The shared empty value also reads as "", so comparing text cannot tell the two apart. CStr
  // hands out a writable pointer, which must not lead into storage that all empty buffers share.
  EXPECT_NE(text, reinterpret_cast<const char*>(Inspect::SharedEmptyValue()));
  EXPECT_EQ(Inspect::Capacity(empty), 16u);
  EXPECT_EQ(empty.GetLength(), 0u);
}

TEST_F(SecureBufferTest, CStrOfASubRangeTerminatesTheSubRangeOnly) {
  const CSecureBuffer whole = Private("abcdef");
  // The part begins at offset 1 of the block it shares with whole. Its zero would land on the 'e'
  // at offset 4, so CStr has to detach before writing.
  CSecureBuffer part = whole.Mid(1, 3);
  EXPECT_STREQ(part.CStr(), "bcd");
  EXPECT_EQ(Bytes(whole), Text("abcdef"));
}

// Covers both kinds of empty argument, one without a block and one with a block of capacity 0.
// Neither may trigger the detach that a real append to a shared block needs.
TEST_F(SecureBufferTest, AppendingNothingLeavesASharedBlockShared) {
  CSecureBuffer original = Private("abc");
  CSecureBuffer copy = original;
  copy.Append(CSecureBuffer());
  copy.Append(CSecureBuffer(""));
  EXPECT_EQ(Inspect::Block(copy), Inspect::Block(original));
  EXPECT_EQ(Inspect::ReferenceCount(original), 2);
}

TEST_F(SecureBufferTest, AppendingABufferToItselfDoublesIt) {
  CSecureBuffer single = Private("abc");
  single.Append(single);
  EXPECT_EQ(Bytes(single), Text("abcabc"));

  CSecureBuffer shared = Private("xyz");
  CSecureBuffer keeper = shared;
  shared.Append(shared);
  EXPECT_EQ(Bytes(shared), Text("xyzxyz"));
  EXPECT_EQ(Bytes(keeper), Text("xyz"));

  CSecureBuffer withPart = Private("0123");
  // The temporary part keeps the block shared while Append runs, so this append starts from two
  // holders although withPart is the only named one.
  withPart.Append(withPart.Mid(1, 2));
  EXPECT_EQ(Bytes(withPart), Text("012312"));
}

TEST_F(SecureBufferTest, AppendGrowsToTheExactRoundedSizeEachTime) {
  CSecureBuffer grown;
  for (int i = 0; i < 40; ++i) {
    grown.Append(FromByte(static_cast<uint8_t>(i)));
    // After pass i the length is i + 1, and rounding that up gives (i + 16) / 16 * 16: 16 for i =
    // 15 and 32 for i = 16.
    EXPECT_EQ(Inspect::Capacity(grown), (static_cast<uint32_t>(i) + 16u) / 16u * 16u) << i;
  }
  ASSERT_EQ(grown.GetLength(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(grown.GetData()[i], i);
  }
  // Each block it outgrew went back wiped: 16 and 32.
  ASSERT_GE(g_freed.size(), 2u);
  // The list also contains blocks of the FromByte temporaries, which is why its size is checked as
  // a minimum.
  for (const FreedBlock& freed : g_freed) {
    EXPECT_TRUE(freed.wiped);
  }
}

TEST_F(SecureBufferTest, MidSharesTheBlockAndStaysInsideIt) {
  struct Case {
    uint32_t offset;
    uint32_t count;
    const char* expected;
    bool hasBlock;
  };
  // The count has to be limited by what is left after the offset: 2 + 0xFFFFFFFF would wrap to 1
  // in 32 bits, while 5 - 2 gives the 3 bytes "234". An offset at or past the end yields a buffer
  // without a block, but a count of 0 inside the contents still holds the block.
  const Case cases[] = {
      {2, 0xFFFFFFFFu, "234", true}, {2, 10, "234", true}, {5, 1, "", false},
      {1, 0, "", true},              {0, 5, "01234", true}, {4, 1, "4", true},
      {6, 0, "", false},             {0xFFFFFFFFu, 0xFFFFFFFFu, "", false},
  };
  const CSecureBuffer source = Private("01234");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << ", " << c.count);
    const CSecureBuffer part = source.Mid(c.offset, c.count);
    EXPECT_EQ(Bytes(part), Text(c.expected));
    if (c.hasBlock) {
      EXPECT_EQ(Inspect::Block(part), Inspect::Block(source));
      EXPECT_EQ(part.GetData(), source.GetData() + c.offset);
      // The part dies at the end of each pass, so the count starts from 1 again for the next case.
      EXPECT_EQ(Inspect::ReferenceCount(source), 2);
    } else {
      EXPECT_EQ(Inspect::Block(part), nullptr);
      EXPECT_EQ(part.GetData(), Inspect::SharedEmptyValue());
      EXPECT_EQ(Inspect::ReferenceCount(source), 1);
    }
  }
  EXPECT_EQ(Bytes(CSecureBuffer().Mid(0, 1)), Text(""));
}

TEST_F(SecureBufferTest, ReallocOfALoneSubRangeMovesItToTheStartOfItsStorage) {
  struct Case {
    const char* whole;
    uint32_t capacityAfter;
  };
  // A 19-byte source shrinks from 32 to 16; a 10-byte one keeps its 16-byte block.
  const Case cases[] = {{"0123456789abcdefXYZ", 16}, {"0123456789", 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.whole);
    CSecureBuffer part;
    {
      const CSecureBuffer whole = Private(c.whole);
      // The view now starts 4 bytes into the storage. The end of this scope destroys whole and
      // leaves part as the only holder, which the in-place case depends on.
      part = whole.Mid(4, 0xFFFFFFFFu);
    }
    ASSERT_EQ(Inspect::ReferenceCount(part), 1);
    ASSERT_TRUE(part.Realloc(3));
    // For the 10-byte source the capacity is 16 before and after, so the block stays and "456" has
    // to be moved from offset 4 to offset 0 within it.
    EXPECT_EQ(part.GetData(), Inspect::Storage(part));
    EXPECT_EQ(Inspect::Capacity(part), c.capacityAfter);
    EXPECT_EQ(Bytes(part), Text("456"));
  }
}

// The requests walk the capacity from 16 to 48 and back to 16, so the final Alloc(10) meets a
// block that already has the right size.
TEST_F(SecureBufferTest, ReallocKeepsWhatFitsAndAllocDiscards) {
  CSecureBuffer buffer = Private("abcdef");
  ASSERT_TRUE(buffer.Realloc(40));
  EXPECT_EQ(Bytes(buffer), Text("abcdef"));
  EXPECT_EQ(Inspect::Capacity(buffer), 48u);
  ASSERT_TRUE(buffer.Realloc(2));
  EXPECT_EQ(Bytes(buffer), Text("ab"));
  EXPECT_EQ(Inspect::Capacity(buffer), 16u);
  const void* block = Inspect::Block(buffer);
  ASSERT_TRUE(buffer.Alloc(10));
  EXPECT_EQ(Inspect::Block(buffer), block);  // same capacity: the block is kept
  EXPECT_EQ(buffer.GetLength(), 0u);
}

TEST_F(SecureBufferTest, FillSetsEveryByte) {
  CSecureBuffer buffer = Private("abc");
  // 20 bytes outgrow the 16-byte block, and the old "abc" must be overwritten as well as the added
  // part.
  buffer.Fill(20, 0x5C);
  EXPECT_EQ(Bytes(buffer), std::vector<uint8_t>(20, 0x5C));
  EXPECT_EQ(Bytes(CSecureBuffer().Fill(0, 1)), Text(""));
}

TEST_F(SecureBufferTest, ConcatAndFromByteMakeNewBlocks) {
  const CSecureBuffer first = Private("ab");
  const CSecureBuffer second = Private("cd");
  const CSecureBuffer joined = Concat(first, second);
  EXPECT_EQ(Bytes(joined), Text("abcd"));
  EXPECT_EQ(Inspect::Capacity(joined), 16u);
  EXPECT_EQ(Inspect::ReferenceCount(first), 1);
  EXPECT_EQ(Bytes(Concat(first, CSecureBuffer())), Text("ab"));
  EXPECT_EQ(Bytes(Concat(CSecureBuffer(), second)), Text("cd"));
  const CSecureBuffer nothing = Concat(CSecureBuffer(), CSecureBuffer());
  EXPECT_EQ(nothing.GetLength(), 0u);
  // Joining two buffers without blocks still makes a block, unlike Mid past the end.
  EXPECT_NE(Inspect::Block(nothing), nullptr);

  const CSecureBuffer single = FromByte(0xE7);
  EXPECT_EQ(Bytes(single), Hex("E7"));
  EXPECT_EQ(Inspect::Capacity(single), 16u);
}

TEST_F(SecureBufferTest, OnlyTheLastHolderWipesAndFreesTheBlock) {
  // The holders live on the heap so that the test picks the order in which they go. The 19
  // characters take a 32-byte block, and the wipe is checked over all 32 bytes, not just the 19
  // used.
  auto* first = new CSecureBuffer(Private("0123456789abcdefPIN"));
  auto* second = new CSecureBuffer(*first);
  auto* part = new CSecureBuffer(first->Mid(3, 4));
  const uint8_t* storage = Inspect::Storage(*first);
  delete first;
  delete part;
  EXPECT_TRUE(g_freed.empty());
  delete second;
  ASSERT_EQ(g_freed.size(), 1u);
  // The part pointed 3 bytes into the block, yet the release must name the start of the storage.
  EXPECT_EQ(g_freed[0].storage, storage);
  EXPECT_EQ(g_freed[0].capacity, 32u);
  EXPECT_TRUE(g_freed[0].wiped);
}

TEST_F(SecureBufferTest, EveryWayOfLettingGoOfABlockWipesIt) {
  struct Case {
    const char* name;
    std::function<void(CSecureBuffer&)> letGo;
  };
  // Every action needs a different capacity or another block: 100 becomes 112, Realloc(20) becomes
  // 32, and appending the 10 bytes to themselves needs 20. The last one assigns a buffer that has
  // no block.
  const Case cases[] = {
      {"assignment", [](CSecureBuffer& b) { b = CSecureBuffer("other"); }},
      {"Alloc to another size", [](CSecureBuffer& b) { b.Alloc(100); }},
      {"Realloc to another size", [](CSecureBuffer& b) { b.Realloc(20); }},
      {"Append past the capacity", [](CSecureBuffer& b) { b.Append(b); }},
      {"Mid past the end assigned", [](CSecureBuffer& b) { b = b.Mid(99, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer of the previous pass released its remaining block on leaving the loop body, and
    // that entry would upset the count of 1 below.
    g_freed.clear();
    CSecureBuffer buffer = Private("0123456789");
    const uint8_t* storage = Inspect::Storage(buffer);
    c.letGo(buffer);
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_EQ(g_freed[0].storage, storage);
    EXPECT_TRUE(g_freed[0].wiped);
  }
}

TEST_F(SecureBufferTest, ADestroyedBufferIsMarked) {
  // Placement into a local byte array lets the destructor run while the object's bytes stay
  // available for inspection.
  alignas(CSecureBuffer) unsigned char room[sizeof(CSecureBuffer)];
  auto* buffer = new (room) CSecureBuffer("key material");
  buffer->~CSecureBuffer();

  // Both pointers start as non-null values and the length as 0, so the checks can pass only if the
  // copies below really bring in the marks.
  void* block = &block;
  void* data = &data;
  uint32_t length = 0;
  // Relies on the members lying in the order block, data, length from offset 0; on a 64-bit build
  // the length is read at offset 16. Reordering or inserting members means changing these offsets.
  std::memcpy(&block, room, sizeof(block));
  std::memcpy(&data, room + sizeof(void*), sizeof(data));
  std::memcpy(&length, room + 2 * sizeof(void*), sizeof(length));
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0xAAAAAAAAu);
  ASSERT_EQ(g_freed.size(), 1u);
  EXPECT_TRUE(g_freed[0].wiped);
}

// Sizes beyond any block behave like an exhausted heap: the failure is reported, the
// buffer ends up empty without a block, and its old block is wiped and freed.
TEST_F(SecureBufferTest, ExhaustedMemoryLeavesTheBufferEmptyAndReportsIt) {
  struct Case {
    const char* name;
    std::function<bool(CSecureBuffer&)> fails;
  };
  // Two kinds of size are covered: rounding 0xFFFFFFFF up to a multiple of 16 would wrap to 0 in
  // 32 bits, while 0xFFFFFFF0 is already a multiple and does not wrap. Fill returns the buffer, so
  // its failure shows as a length of 0.
  const Case cases[] = {
      {"Alloc", [](CSecureBuffer& b) { return !b.Alloc(0xFFFFFFFFu); }},
      {"Realloc", [](CSecureBuffer& b) { return !b.Realloc(0xFFFFFFF0u); }},
      {"SetLength", [](CSecureBuffer& b) { return b.SetLength(0xFFFFFFFFu) == nullptr; }},
      {"Fill", [](CSecureBuffer& b) { return b.Fill(0xFFFFFFFFu, 1).GetLength() == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_freed.clear();
    CSecureBuffer buffer = Private("abc");
    CSecureBuffer other = Private("xyz");
    CSecureBuffer otherHolder = other;
    EXPECT_TRUE(c.fails(buffer));
    EXPECT_EQ(Inspect::Block(buffer), nullptr);
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(buffer.GetData(), Inspect::SharedEmptyValue());
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_TRUE(g_freed[0].wiped);

    // A shared block is given up, not freed: its other holder keeps it.
    EXPECT_TRUE(c.fails(other));
    EXPECT_EQ(Inspect::Block(other), nullptr);
    EXPECT_EQ(Bytes(otherHolder), Text("xyz"));
    EXPECT_EQ(Inspect::ReferenceCount(otherHolder), 1);
    // The one entry is still the block of "abc"; the "xyz" block adds none until otherHolder is
    // destroyed at the end of the pass.
    EXPECT_EQ(g_freed.size(), 1u);
  }
}

TEST_F(SecureBufferTest, CopiesOnSeveralThreadsKeepTheCountExact) {
  const CSecureBuffer shared = Private("shared key field");
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&shared] {
      CSecureBuffer mine = shared;
      for (int i = 0; i < kRounds; ++i) {
        // Each round takes two extra references and drops both when copy and part leave scope; the
        // assignment between them stays on the same block. A lost or doubled update among the
        // 80000 rounds would show in the final count.
        CSecureBuffer copy = mine;
        CSecureBuffer part = copy.Mid(1, 3);
        copy = part;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Valid only after the joins: every thread has then destroyed its own copy, leaving shared as
  // the single holder. As shared held the block throughout, no thread ever released it.
  EXPECT_EQ(Inspect::ReferenceCount(shared), 1);
  EXPECT_TRUE(g_freed.empty());
}

}  // namespace
