/*
 * Makes chosen calls block: WaitIfHeld counts calls against the rules from Add and sleeps on a
 * match, WaitUntilHeld reports the sleeper, and Release wakes it, all under one mutex.
 */
#include "softtoken/call_hold.h"

#include <chrono>

namespace qzr::softtoken {

void CCallHold::Add(const std::string& function, CK_ULONG nth) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(Rule{function, nth, 0});
}

void CCallHold::WaitIfHeld(const char* function) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool held = false;
  for (auto it = rules_.begin(); it != rules_.end();) {
    // Only a matching name advances seen: with nth 2, the first call makes it 1 and passes, the
    // second makes it 2 and is held.
    if (it->function != function || ++it->seen != it->nth) {
      ++it;
      continue;
    }
    held = true;
    it = rules_.erase(it);
  }
  if (!held) return;
  const CK_ULONG release = releases_;
  ++waiting_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return releases_ != release; });
  --waiting_;
}

bool CCallHold::WaitUntilHeld(CK_ULONG timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return waiting_ > 0; });
}

void CCallHold::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
  ++releases_;
  changed_.notify_all();
}

}  // namespace qzr::softtoken
