// The C heap's entry points, taken over in the test program so that every module of the
// process (the provider core linked in, the modules it loads, the C++ runtime's operator
// new) allocates through them, and handed on to the C library's own allocator. Not in
// the sanitizer builds: there the sanitizer's runtime owns these names.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "secrets/heap_watch.h"
#include "secrets/heap_watch_state.h"
#include "secrets/sanitizers.h"

#if defined(QZR_ADDRESS_SANITIZER) || defined(QZR_THREAD_SANITIZER)

const char* CHeapWatch::Unavailable() {
  return "the sanitizer's runtime owns malloc and free in this build, so the heap watch "
         "cannot take them over";
}

#else

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> g_probing{false};
std::atomic<bool> g_probeSeen{false};

void* Track(void* block, size_t size) {
  if (g_probing.load(std::memory_order_relaxed)) g_probeSeen = true;
  if (block != nullptr && heap_watch::Watching()) heap_watch::Allocated(block, size);
  return block;
}

// Through a pointer the compiler cannot see through: an unused malloc may be dropped.
void* (*volatile g_malloc)(size_t) = &malloc;

}  // namespace

const char* CHeapWatch::Unavailable() {
  // A tool that brings its own heap (valgrind) replaces these entry points at run time.
  g_probeSeen = false;
  g_probing = true;
  std::free(g_malloc(24));
  g_probing = false;
  if (g_probeSeen) return nullptr;
  return "malloc does not reach the program's own entry point here (the program runs under "
         "a tool that replaces the heap, such as valgrind)";
}

// Exported from the program, so that the modules it loads bind to these too.
#define QZR_HEAP_ENTRY extern "C" __attribute__((visibility("default")))

QZR_HEAP_ENTRY void* malloc(size_t size) { return Track(__libc_malloc(size), size); }

QZR_HEAP_ENTRY void* calloc(size_t count, size_t size) {
  // __libc_calloc refuses a product that overflows; the size recorded is only then used.
  return Track(__libc_calloc(count, size), count * size);
}

QZR_HEAP_ENTRY void free(void* block) {
  if (block != nullptr && heap_watch::Watching()) {
    heap_watch::Releasing(block, malloc_usable_size(block));
  }
  __libc_free(block);
}

QZR_HEAP_ENTRY void* realloc(void* block, size_t size) {
  if (block == nullptr || !heap_watch::Watching()) {
    void* moved = __libc_realloc(block, size);
    return block == nullptr ? Track(moved, size) : moved;
  }
  const size_t usable = malloc_usable_size(block);
  const int secret = heap_watch::SecretIn(block, usable);
  void* moved = __libc_realloc(block, size);
  // A failed realloc leaves the block where it was.
  if (moved != nullptr || size == 0) heap_watch::Reallocated(block, usable, secret, moved, size);
  return moved;
}

QZR_HEAP_ENTRY void* memalign(size_t alignment, size_t size) {
  return Track(__libc_memalign(alignment, size), size);
}

QZR_HEAP_ENTRY void* aligned_alloc(size_t alignment, size_t size) {
  return Track(__libc_memalign(alignment, size), size);
}

QZR_HEAP_ENTRY int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* block = Track(__libc_memalign(alignment, size), size);
  if (block == nullptr) return 12;  // ENOMEM
  *out = block;
  return 0;
}

#endif
