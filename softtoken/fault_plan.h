// Failures a test has asked for: a PKCS #11 function that answers a chosen CK_RV on its
// Nth call, or on every call, without doing its work (or waits a given time before it
// does its work, or reports falsely, below). The function name kAnyFunction
// counts the calls of every function but C_WaitForSlotEvent: a client's monitor polls that
// one on a clock of its own, and the Nth call would not be the same from run to run.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "cryptoki/pkcs11_types.h"

namespace qzr::softtoken {

class CFaultPlan {
 public:
  static constexpr const char* kAnyFunction = "*";

  // nth 0: every call; otherwise only the nth call counted from now.
  void Add(const std::string& function, CK_ULONG nth, CK_RV result);
  void Clear();
  // Counts the call; true with the result to answer when a failure is due.
  bool ShouldFail(const char* function, CK_RV* result);
  // Failures of one call whose call has not come yet.
  CK_ULONG PendingCount();

  // A call that does its work and then reports a count or length it did not make, as a
  // faulty module would: the rule's attribute type (for C_GetAttributeValue) and value.
  struct FalseReport {
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG value;
  };
  // nth as for Add.
  void AddFalseReport(const std::string& function, CK_ULONG nth, const FalseReport& report);
  // Counts the call; true with the report to make when one is due.
  bool ShouldReportFalsely(const char* function, FalseReport* report);

  // nth as for Add; Clear removes delays too.
  void AddDelay(const std::string& function, CK_ULONG nth, CK_ULONG milliseconds);
  // Counts the call; the milliseconds to wait before its work, 0 when no delay is due.
  CK_ULONG DelayFor(const char* function);

 private:
  struct Rule {
    std::string function;
    CK_ULONG nth;
    CK_RV result;
    CK_ULONG seen;
  };
  struct ReportRule {
    std::string function;
    CK_ULONG nth;
    FalseReport report;
    CK_ULONG seen;
  };
  template <typename AnyRule>
  static bool Matches(const AnyRule& rule, const char* function);
  template <typename AnyRule, typename Take>
  static bool TakeDue(std::vector<AnyRule>& rules, const char* function, Take take);
  std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<ReportRule> reports_;
  struct DelayRule {
    std::string function;
    CK_ULONG nth;
    CK_ULONG milliseconds;
    CK_ULONG seen;
  };
  std::vector<DelayRule> delays_;
};

}  // namespace qzr::softtoken
