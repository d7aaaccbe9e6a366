#include "provider/live_object_set.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/win32.h"

namespace {

struct LiveObjects {
  std::mutex mutex;
  std::unordered_set<const void*> addresses;
};

// Never destroyed: handles may still be checked while the process exits, after static
// destructors have run.
LiveObjects& Objects() {
  static LiveObjects* objects = new LiveObjects;
  return *objects;
}

}  // namespace

void CLiveObjectSet::Add(const void* object) {
  LiveObjects& objects = Objects();
  std::lock_guard<std::mutex> lock(objects.mutex);
  objects.addresses.insert(object);
}

void CLiveObjectSet::Remove(const void* object) noexcept {
  LiveObjects& objects = Objects();
  std::lock_guard<std::mutex> lock(objects.mutex);
  objects.addresses.erase(object);
}

bool CLiveObjectSet::HoldsTagged(const void* address, const uint8_t (&tag)[4]) noexcept {
  if (address == nullptr) return false;
  LiveObjects& objects = Objects();
  std::lock_guard<std::mutex> lock(objects.mutex);
  if (objects.addresses.count(address) == 0) return false;
  // Kept from the plain tag check: the set only ever holds readable objects, but the
  // readable-memory test costs little and guards against a set that went wrong.
  if (IsBadReadPtr(address, sizeof tag)) return false;
  return std::memcmp(address, tag, sizeof tag) == 0;
}
