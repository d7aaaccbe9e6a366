#include "softtoken/fault_plan.h"

#include <cstring>

namespace qzr::softtoken {

void CFaultPlan::Add(const std::string& function, CK_ULONG nth, CK_RV result) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(Rule{function, nth, result, 0});
}

void CFaultPlan::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

bool CFaultPlan::ShouldFail(const char* function, CK_RV* result) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool fail = false;
  for (auto it = rules_.begin(); it != rules_.end();) {
    if (!Matches(*it, function)) {
      ++it;
      continue;
    }
    ++it->seen;
    bool due = it->nth == 0 || it->seen == it->nth;
    if (due && !fail) {
      fail = true;
      *result = it->result;
    }
    // A rule for one call has done its work once that call has come.
    it = it->nth != 0 && it->seen >= it->nth ? rules_.erase(it) : std::next(it);
  }
  return fail;
}

CK_ULONG CFaultPlan::PendingCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  CK_ULONG pending = 0;
  for (const Rule& rule : rules_) pending += rule.nth != 0 ? 1 : 0;
  return pending;
}

bool CFaultPlan::Matches(const Rule& rule, const char* function) {
  if (rule.function != kAnyFunction) return rule.function == function;
  return std::strcmp(function, "C_WaitForSlotEvent") != 0;
}

}  // namespace qzr::softtoken
