#include "keys/live_object_set.h"

#include <cstring>
#include <unordered_set>

#include "platform/win32.h"
#include "sys/std_mutex.h"

namespace {

// Constant-initialized and trivially destroyed, so the lock is usable at any time, also
// after static destructors have run at exit or unload.
CStdMutex g_mutex;
// Made with the first live object and released with the last, so that a library that is
// unloaded with no handle open leaves nothing behind.
std::unordered_set<const void*>* g_addresses GUARDED_BY(g_mutex) PT_GUARDED_BY(g_mutex) = nullptr;

}  // namespace

void CLiveObjectSet::Add(const void* object) {
  CStdMutexLock lock(g_mutex);
  if (g_addresses == nullptr) g_addresses = new std::unordered_set<const void*>;
  g_addresses->insert(object);
}

void CLiveObjectSet::Remove(const void* object) noexcept {
  CStdMutexLock lock(g_mutex);
  EraseLocked(object);
}

// The lock rules of the two ...Locked functions are written here, where the lock is.
void CLiveObjectSet::EraseLocked(const void* address) noexcept REQUIRES(g_mutex) {
  if (g_addresses == nullptr) return;
  g_addresses->erase(address);
  if (g_addresses->empty()) {
    delete g_addresses;
    g_addresses = nullptr;
  }
}

bool CLiveObjectSet::HoldsTagged(const void* address, const uint8_t (&tag)[4]) noexcept {
  CStdMutexLock lock(g_mutex);
  return HoldsTaggedLocked(address, tag);
}

bool CLiveObjectSet::Withdraw(const void* address, const uint8_t (&tag)[4]) noexcept {
  CStdMutexLock lock(g_mutex);
  if (!HoldsTaggedLocked(address, tag)) return false;
  EraseLocked(address);
  return true;
}

bool CLiveObjectSet::HoldsTaggedLocked(const void* address, const uint8_t (&tag)[4]) noexcept
    REQUIRES(g_mutex) {
  if (address == nullptr) return false;
  if (g_addresses == nullptr || g_addresses->count(address) == 0) return false;
  // Kept from the plain tag check: the set only ever holds readable objects, but the
  // readable-memory test costs little and guards against a set that went wrong.
  if (IsBadReadPtr(address, sizeof tag)) return false;
  return std::memcmp(address, tag, sizeof tag) == 0;
}
