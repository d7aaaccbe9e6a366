// Byte strings for key material, PINs and attribute values: their storage is overwritten
// before it goes back to the heap, including the old storage a growing vector leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace qzr::softtoken {

// Overwrites memory in a way the optimiser may not drop.
inline void WipeMemory(void* data, size_t size) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

template <typename T>
struct CWipingAllocator {
  using value_type = T;
  CWipingAllocator() noexcept = default;
  template <typename U>
  CWipingAllocator(const CWipingAllocator<U>&) noexcept {}

  T* allocate(size_t count) { return static_cast<T*>(::operator new(count * sizeof(T))); }
  void deallocate(T* data, size_t count) noexcept {
    WipeMemory(data, count * sizeof(T));
    ::operator delete(data);
  }
  template <typename U>
  bool operator==(const CWipingAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const CWipingAllocator<U>&) const noexcept {
    return false;
  }
};

using SecureBytes = std::vector<uint8_t, CWipingAllocator<uint8_t>>;

inline SecureBytes MakeBytes(const void* data, size_t size) {
  const uint8_t* begin = static_cast<const uint8_t*>(data);
  return data ? SecureBytes(begin, begin + size) : SecureBytes();
}

inline SecureBytes MakeBytes(const std::string& text) {
  return MakeBytes(text.data(), text.size());
}

}  // namespace qzr::softtoken
