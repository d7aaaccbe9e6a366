/*
 * Holds planned failures, delays and false reports for function calls and decides, as each call
 * comes, whether one applies. The Add methods append rules to three separate lists, and
 * ShouldFail, DelayFor and ShouldReportFalsely each put one list through TakeDue. A rule counts
 * its own matching calls, starting when it is added. One mutex guards the three lists.
 */
#include "softtoken/fault_plan.h"

#include <cstring>

namespace qzr::softtoken {

void CFaultPlan::Add(const std::string& function, CK_ULONG nth, CK_RV result) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(Rule{function, nth, result, 0});
}

void CFaultPlan::AddFalseReport(const std::string& function, CK_ULONG nth,
                                const FalseReport& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back(ReportRule{function, nth, report, 0});
}

void CFaultPlan::AddDelay(const std::string& function, CK_ULONG nth, CK_ULONG milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  delays_.push_back(DelayRule{function, nth, milliseconds, 0});
}

void CFaultPlan::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
  reports_.clear();
  delays_.clear();
}

// The caller must hold mutex_. Each matching rule counts the call, even after another was taken,
// so later rules stay in step: with rules for calls 1 and 2, call 1 takes the first and brings the
// second to seen 1, and call 2 takes the second.
template <typename AnyRule, typename Take>
bool CFaultPlan::TakeDue(std::vector<AnyRule>& rules, const char* function, Take take) {
  bool taken = false;
  for (auto it = rules.begin(); it != rules.end();) {
    if (!Matches(*it, function)) {
      ++it;
      continue;
    }
    ++it->seen;
    bool due = it->nth == 0 || it->seen == it->nth;
    if (due && !taken) {
      taken = true;
      // This must run before the erase below, which destroys the rule.
      take(*it);
    }
    // A rule for one call has done its work once that call has come.
    it = it->nth != 0 && it->seen >= it->nth ? rules.erase(it) : std::next(it);
  }
  return taken;
}

bool CFaultPlan::ShouldFail(const char* function, CK_RV* result) {
  std::lock_guard<std::mutex> lock(mutex_);
  return TakeDue(rules_, function, [&](const Rule& rule) { *result = rule.result; });
}

CK_ULONG CFaultPlan::DelayFor(const char* function) {
  std::lock_guard<std::mutex> lock(mutex_);
  CK_ULONG milliseconds = 0;
  TakeDue(delays_, function, [&](const DelayRule& rule) { milliseconds = rule.milliseconds; });
  return milliseconds;
}

bool CFaultPlan::ShouldReportFalsely(const char* function, FalseReport* report) {
  std::lock_guard<std::mutex> lock(mutex_);
  return TakeDue(reports_, function, [&](const ReportRule& rule) { *report = rule.report; });
}

CK_ULONG CFaultPlan::PendingCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  CK_ULONG pending = 0;
  for (const Rule& rule : rules_) pending += rule.nth != 0 ? 1 : 0;
  for (const ReportRule& rule : reports_) pending += rule.nth != 0 ? 1 : 0;
  // Delays are not counted, nor are nth 0 rules, which never run out.
  return pending;
}

template <typename AnyRule>
bool CFaultPlan::Matches(const AnyRule& rule, const char* function) {
  if (rule.function != kAnyFunction) return rule.function == function;
  return std::strcmp(function, "C_WaitForSlotEvent") != 0;
}

}  // namespace qzr::softtoken
