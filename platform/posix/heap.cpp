// The process heap is the C heap: what the provider hands out for FreeBuffer and what
// a caller releases with HeapFree must meet in one allocator.
#include <cstdlib>

#include "platform/win32.h"

namespace {
// Any stable non-null value will do: there is one heap, and callers only pass it back.
int g_processHeap;
}  // namespace

HANDLE WINAPI GetProcessHeap() { return &g_processHeap; }

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap != &g_processHeap) return nullptr;
  // A zero-byte block is still a distinct, freeable block, as on Windows.
  const SIZE_T size = bytes ? bytes : 1;
  return (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID block) {
  if (heap != &g_processHeap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::free(block);
  return TRUE;
}
