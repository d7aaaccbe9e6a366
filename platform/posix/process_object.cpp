#include "platform/posix/process_object.h"

#include <cstdio>
#include <cstdlib>

namespace qzr_posix {
namespace {

struct Release {
  void (*release)(void* owner);
  void* owner;
};

// One entry per kind of object; a fixed table, so that nothing here needs the heap.
constexpr int kMaxObjects = 16;
std::mutex g_mutex;
Release g_releases[kMaxObjects];
int g_count = 0;

}  // namespace

std::mutex& ProcessObjectMutex() { return g_mutex; }

// Called with ProcessObjectMutex held.
void CallAtFree(void (*release)(void* owner), void* owner) {
  if (g_count == kMaxObjects) {
    std::fputs("platform stand-ins: too many process objects\n", stderr);
    std::abort();
  }
  g_releases[g_count++] = Release{release, owner};
}

void FreeProcessObjects() {
  for (;;) {
    Release entry;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_count == 0) return;
      entry = g_releases[--g_count];
    }
    // Outside the lock: a destructor may use another process object.
    entry.release(entry.owner);
  }
}

}  // namespace qzr_posix
