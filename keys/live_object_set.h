// The addresses of the provider and key objects that are alive right now. A handle is
// looked up here before its tag is read, so a freed or forged handle value is refused
// without touching memory that may have gone back to the heap.
#pragma once

#include <cstdint>

class CLiveObjectSet {
 public:
  // Throws std::bad_alloc when the set cannot grow; the constructor that registers its
  // object then fails, and the entry answers NTE_NO_MEMORY.
  static void Add(const void* object);
  static void Remove(const void* object) noexcept;

  // True when `address` is a live object whose first four bytes are `tag`. The tag is read
  // under the set's lock and objects leave the set before their memory is released, so
  // the object cannot vanish between the membership test and the read.
  static bool HoldsTagged(const void* address, const uint8_t (&tag)[4]) noexcept;
  // The same test, and a live object that passes it leaves the set in the same hold of
  // the lock: of two threads freeing one handle at once exactly one gets true, and only
  // that one may delete the object.
  static bool Withdraw(const void* address, const uint8_t (&tag)[4]) noexcept;

 private:
  // Callers hold the set's lock.
  static bool HoldsTaggedLocked(const void* address, const uint8_t (&tag)[4]) noexcept;
  static void EraseLocked(const void* address) noexcept;
};
