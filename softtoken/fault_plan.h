// Failures a test has asked for: a PKCS #11 function that answers a chosen CK_RV on its
// Nth call, or on every call, without doing its work.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "cryptoki/pkcs11_types.h"

namespace qzr::softtoken {

class CFaultPlan {
 public:
  // nth 0: every call; otherwise only the nth call counted from now.
  void Add(const std::string& function, CK_ULONG nth, CK_RV result);
  void Clear();
  // Counts the call; true with the result to answer when a failure is due.
  bool ShouldFail(const char* function, CK_RV* result);

 private:
  struct Rule {
    std::string function;
    CK_ULONG nth;
    CK_RV result;
    CK_ULONG seen;
  };
  std::mutex mutex_;
  std::vector<Rule> rules_;
};

}  // namespace qzr::softtoken
