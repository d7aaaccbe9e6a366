/*
 * Keeps an open-addressed table of live heap blocks and searches their bytes for given secrets.
 * The heap hooks feed it: Allocated enters a block, Releasing searches and drops it, and SecretIn
 * before a realloc with Reallocated after it covers moves. CHeapWatch drives the same static state
 * from the test's side: LookFor stores the secrets, Start resets the table and counts, and Stop
 * searches what is left, hands out the findings and wipes the secrets. A further watch therefore
 * needs its LookFor calls again. One spin lock guards this state except the g_watching flag, which
 * is atomic.
 */
#include "secrets/heap_watch.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "secrets/heap_watch_state.h"

namespace heap_watch {
namespace {

constexpr size_t kTableSize = size_t(1) << 17;  // a login allocates a few thousand blocks
// Start zeroes the table with memset, so the empty mark must be 0. No heap block has address 0 or
// 1, so neither mark can be taken for one.
constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kRemoved = 1;
constexpr size_t kMaxFindings = 64;

struct BlockEntry {
  uintptr_t block;
  size_t size;
};

struct Secret {
  uint8_t bytes[CHeapWatch::kMaxSecretSize];
  size_t size;
};

std::atomic<bool> g_watching{false};
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
BlockEntry g_table[kTableSize];
size_t g_used = 0;  // entries not empty, removed ones included
bool g_overflowed = false;
Secret g_secrets[CHeapWatch::kMaxSecrets];
size_t g_secretCount = 0;
HeapFinding g_findings[kMaxFindings];
// Goes on counting past kMaxFindings, while entries are stored only below it: 70 hits give 64
// findings from Stop.
size_t g_findingCount = 0;
uint64_t g_released = 0;

// Not recursive: the helpers below expect the caller to hold it, and a heap call made under it
// while watching would spin forever in Allocated or Releasing.
class CSpinLock {
 public:
  CSpinLock() {
    while (g_lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~CSpinLock() { g_lock.clear(std::memory_order_release); }
};

// The product is taken before the remainder and may wrap. Neighbouring 16-byte blocks differ by 1
// after the shift and so land 31765 slots apart, modulo the table size.
size_t Hash(uintptr_t block) { return (block >> 4) * 0x9E3779B97F4A7C15ull % kTableSize; }

// Linear probing. An empty slot ends the search but a removed one does not, since the block may
// have been placed beyond it while that slot was taken.
BlockEntry* Find(uintptr_t block) {
  for (size_t i = Hash(block), n = 0; n < kTableSize; i = (i + 1) % kTableSize, ++n) {
    if (g_table[i].block == block) return &g_table[i];
    if (g_table[i].block == kEmpty) return nullptr;
  }
  return nullptr;
}

void Insert(uintptr_t block, size_t size) {
  // Three quarters full is full: probing a fuller table gets slow.
  if (g_used >= kTableSize / 4 * 3) {
    g_overflowed = true;
    return;
  }
  // Ends because the limit above leaves a quarter of the slots empty: at most 98304 of 131072 get
  // used. Reusing a removed slot leaves g_used alone, as it was counted when first filled.
  size_t i = Hash(block);
  while (g_table[i].block != kEmpty && g_table[i].block != kRemoved) i = (i + 1) % kTableSize;
  if (g_table[i].block == kEmpty) ++g_used;
  g_table[i] = {block, size};
}

// Plain byte loops: the search runs inside the heap's entry points.
bool Contains(const uint8_t* data, size_t size, const Secret& secret, size_t* offset) {
  if (secret.size == 0 || size < secret.size) return false;
  // A 34-byte secret in a 41-byte block is tried at offsets 0 to 7, so memcmp stays inside the
  // block.
  for (size_t i = 0; i + secret.size <= size; ++i) {
    if (data[i] == secret.bytes[0] && std::memcmp(data + i, secret.bytes, secret.size) == 0) {
      *offset = i;
      return true;
    }
  }
  return false;
}

void Search(const void* block, size_t size, HeapFinding::Where where) {
  for (size_t s = 0; s < g_secretCount; ++s) {
    size_t offset = 0;
    if (!Contains(static_cast<const uint8_t*>(block), size, g_secrets[s], &offset)) continue;
    if (g_findingCount < kMaxFindings) {
      g_findings[g_findingCount] = {where, size, offset, static_cast<int>(s)};
    }
    ++g_findingCount;
  }
}

// The size the watch saw allocated, or else the heap's.
size_t SizeOf(uintptr_t block, size_t usableSize) {
  const BlockEntry* entry = Find(block);
  return entry ? entry->size : usableSize;
}

}  // namespace

bool Watching() { return g_watching.load(std::memory_order_relaxed); }

void Allocated(void* block, size_t size) {
  CSpinLock lock;
  Insert(reinterpret_cast<uintptr_t>(block), size);
}

void Releasing(void* block, size_t usableSize) {
  CSpinLock lock;
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  // Search comes first: SizeOf needs the entry that is marked removed below.
  Search(block, SizeOf(address, usableSize), HeapFinding::kReleased);
  ++g_released;
  if (BlockEntry* entry = Find(address)) entry->block = kRemoved;
}

// Runs before realloc, because afterwards the old block may be gone. It records nothing, as a
// block resized in place is no finding.
int SecretIn(void* block, size_t usableSize) {
  CSpinLock lock;
  const size_t size = SizeOf(reinterpret_cast<uintptr_t>(block), usableSize);
  size_t offset = 0;
  for (size_t s = 0; s < g_secretCount; ++s) {
    if (Contains(static_cast<const uint8_t*>(block), size, g_secrets[s], &offset)) {
      return static_cast<int>(s);
    }
  }
  return -1;
}

void Reallocated(void* oldBlock, size_t oldUsableSize, int secret, void* newBlock,
                 size_t newSize) {
  CSpinLock lock;
  const uintptr_t address = reinterpret_cast<uintptr_t>(oldBlock);
  if (newBlock != oldBlock) {
    // Left behind with its contents; a copy of a secret in it is as loose as a free.
    ++g_released;
    if (secret >= 0) {
      if (g_findingCount < kMaxFindings) {
        // SecretIn hands over no offset, so 0 is stored wherever the secret was.
        g_findings[g_findingCount] = {HeapFinding::kMovedByRealloc,
                                      SizeOf(address, oldUsableSize), 0, secret};
      }
      ++g_findingCount;
    }
    if (BlockEntry* entry = Find(address)) entry->block = kRemoved;
  }
  if (newBlock == nullptr) return;
  // A block resized in place keeps its entry and takes the new size; inserting it again would
  // leave two entries for one address.
  if (BlockEntry* entry = Find(reinterpret_cast<uintptr_t>(newBlock))) {
    entry->size = newSize;
  } else {
    Insert(reinterpret_cast<uintptr_t>(newBlock), newSize);
  }
}

}  // namespace heap_watch

using namespace heap_watch;

std::string Describe(const HeapFinding& finding) {
  const char* where = finding.where == HeapFinding::kReleased         ? "released"
                      : finding.where == HeapFinding::kMovedByRealloc ? "left behind by realloc"
                                                                      : "still held";
  return std::string("secret ") + std::to_string(finding.secret) + " at offset " +
         std::to_string(finding.offset) + " of a block of " + std::to_string(finding.blockSize) +
         " bytes " + where;
}

CHeapWatch::~CHeapWatch() { g_watching.store(false); }

// Secrets are numbered from 0 in the order of these calls, and findings carry that number.
void CHeapWatch::LookFor(const void* secret, size_t size) {
  CSpinLock lock;
  if (g_secretCount >= kMaxSecrets || size > kMaxSecretSize) {
    g_overflowed = true;
    return;
  }
  std::memcpy(g_secrets[g_secretCount].bytes, secret, size);
  g_secrets[g_secretCount].size = size;
  ++g_secretCount;
}

void CHeapWatch::Start() {
  {
    CSpinLock lock;
    std::memset(g_table, 0, sizeof g_table);
    g_used = 0;
    g_overflowed = false;
    g_findingCount = 0;
    g_released = 0;
  }
  // Set last, so that hooks record only into a table already cleared.
  g_watching.store(true);
}

std::vector<HeapFinding> CHeapWatch::Stop() {
  size_t count = 0;
  // On the stack, because filling a vector under the lock would allocate.
  HeapFinding found[kMaxFindings];
  {
    CSpinLock lock;
    for (const BlockEntry& entry : g_table) {
      if (entry.block == kEmpty || entry.block == kRemoved) continue;
      Search(reinterpret_cast<const void*>(entry.block), entry.size, HeapFinding::kStillHeld);
    }
    count = g_findingCount < kMaxFindings ? g_findingCount : kMaxFindings;
    std::memcpy(found, g_findings, count * sizeof(HeapFinding));
    // The copies of the secrets go with the watch.
    volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(g_secrets);
    for (size_t i = 0; i < sizeof g_secrets; ++i) bytes[i] = 0;
    g_secretCount = 0;
  }
  // Only now: until the blocks are searched, a release elsewhere waits for the lock instead
  // of freeing a block under the search.
  g_watching.store(false);
  // Allocated only now that the watch is off.
  return std::vector<HeapFinding>(found, found + count);
}

// Stop leaves this count alone, so it can be read until the next Start.
uint64_t CHeapWatch::ReleasedBlocks() const {
  CSpinLock lock;
  return g_released;
}

bool CHeapWatch::Overflowed() const {
  CSpinLock lock;
  return g_overflowed;
}
