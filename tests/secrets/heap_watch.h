// Watches the process heap for a secret while a test drives the provider. Every block
// released while the watch runs is searched just before it goes back to the heap, so an
// unwiped copy is seen before anything can reuse the memory; a block that realloc moves
// is searched before it is left behind; and at the end every block allocated during the
// watch and still held is searched too.
//
// Built on the heap's own entry points: on Linux the C heap (malloc and free of every
// module in the process, so also operator new, CSecureBuffer blocks and the HeapAlloc
// stand-in), on Windows the test program's operator new and delete (the provider core is
// linked into it). The watch keeps its records in static storage and never allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HeapFinding {
  enum Where { kReleased, kMovedByRealloc, kStillHeld };
  Where where;
  size_t blockSize;
  size_t offset;     // of the secret in the block
  int secret;        // which of the secrets looked for
};

std::string Describe(const HeapFinding& finding);

class CHeapWatch {
 public:
  static constexpr size_t kMaxSecrets = 4;
  static constexpr size_t kMaxSecretSize = 128;

  // Null where the watch works; otherwise why it cannot (a sanitizer owns the heap).
  static const char* Unavailable();

  CHeapWatch() = default;
  ~CHeapWatch();
  CHeapWatch(const CHeapWatch&) = delete;
  CHeapWatch& operator=(const CHeapWatch&) = delete;

  // Before Start. The bytes are copied into the watch's static storage.
  void LookFor(const void* secret, size_t size);
  // One watch at a time in the process.
  void Start();
  // Searches the blocks still held and ends the watch; the findings of the whole watch.
  std::vector<HeapFinding> Stop();

  // How many blocks were searched when they were released: a watch that saw none did
  // not see the code it was meant to watch.
  uint64_t ReleasedBlocks() const;
  // More blocks than the watch can follow were held at once: its answer is incomplete.
  bool Overflowed() const;
};
