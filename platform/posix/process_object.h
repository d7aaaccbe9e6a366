// The stand-ins' process-wide objects (module table, registry, probe pipe, ...).
//
// Static destructors never free them: code that runs during exit, after those
// destructors, may still call in. But a copy of these sources inside libqzrcng.so becomes
// unreachable when the library is unloaded, and whatever its objects hold would be lost
// for good; the library's unload code therefore frees them all with FreeProcessObjects,
// after DllMain's detach. A use after that makes a fresh object.
// Internal to platform/posix.
#pragma once

#include <atomic>
#include <mutex>

namespace qzr_posix {

// Remembers `release(owner)` for FreeProcessObjects. Constant-initialized storage, no heap.
void CallAtFree(void (*release)(void* owner), void* owner);
std::mutex& ProcessObjectMutex();

// Frees every object made so far, the latest first.
void FreeProcessObjects();

// Constant-initialized and trivially destroyed: usable at any time, also during exit.
template <typename T>
class CProcessObject {
 public:
  T& Get() {
    T* object = m_object.load(std::memory_order_acquire);
    if (object != nullptr) return *object;
    std::lock_guard<std::mutex> lock(ProcessObjectMutex());
    object = m_object.load(std::memory_order_relaxed);
    if (object == nullptr) {
      object = new T;
      CallAtFree(&Release, this);
      m_object.store(object, std::memory_order_release);
    }
    return *object;
  }

 private:
  static void Release(void* owner) {
    delete static_cast<CProcessObject*>(owner)->m_object.exchange(nullptr);
  }

  std::atomic<T*> m_object{nullptr};
};

}  // namespace qzr_posix
