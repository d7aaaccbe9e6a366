// The test program's operator new and delete, where the provider core linked into it
// allocates its C++ objects and strings. The C heap of the Windows runtime cannot be taken
// over from a program; CSecureBuffer blocks, the one use of it that holds secrets, are
// overwritten before release, which tests/encoding checks.
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "secrets/heap_watch.h"
#include "secrets/heap_watch_state.h"

const char* CHeapWatch::Unavailable() { return nullptr; }

namespace {

void* Allocate(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (block != nullptr && heap_watch::Watching()) heap_watch::Allocated(block, size);
  return block;
}

void Release(void* block) {
  if (block == nullptr) return;
  if (heap_watch::Watching()) heap_watch::Releasing(block, _msize(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, size_t) noexcept { Release(block); }
void operator delete[](void* block, size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
