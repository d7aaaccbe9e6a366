#include "keys/live_object_set.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/win32.h"

namespace {

// Constant-initialized and trivially destroyed, so the lock is usable at any time, also
// after static destructors have run at exit or unload.
std::mutex g_mutex;
// Made with the first live object and released with the last, so that a library that is
// unloaded with no handle open leaves nothing behind.
std::unordered_set<const void*>* g_addresses = nullptr;

}  // namespace

void CLiveObjectSet::Add(const void* object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_addresses == nullptr) g_addresses = new std::unordered_set<const void*>;
  g_addresses->insert(object);
}

void CLiveObjectSet::Remove(const void* object) noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  EraseLocked(object);
}

void CLiveObjectSet::EraseLocked(const void* address) noexcept {
  if (g_addresses == nullptr) return;
  g_addresses->erase(address);
  if (g_addresses->empty()) {
    delete g_addresses;
    g_addresses = nullptr;
  }
}

bool CLiveObjectSet::HoldsTagged(const void* address, const uint8_t (&tag)[4]) noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  return HoldsTaggedLocked(address, tag);
}

bool CLiveObjectSet::Withdraw(const void* address, const uint8_t (&tag)[4]) noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!HoldsTaggedLocked(address, tag)) return false;
  EraseLocked(address);
  return true;
}

bool CLiveObjectSet::HoldsTaggedLocked(const void* address, const uint8_t (&tag)[4]) noexcept {
  if (address == nullptr) return false;
  if (g_addresses == nullptr || g_addresses->count(address) == 0) return false;
  // Kept from the plain tag check: the set only ever holds readable objects, but the
  // readable-memory test costs little and guards against a set that went wrong.
  if (IsBadReadPtr(address, sizeof tag)) return false;
  return std::memcmp(address, tag, sizeof tag) == 0;
}
