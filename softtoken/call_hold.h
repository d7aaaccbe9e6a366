// Calls a test has asked to hold: a PKCS #11 function that does its work and then waits,
// before it answers, until the test lets it go. A test uses it to stop a caller at a
// known point inside a module call while other threads run, instead of hoping that the
// threads meet there by chance.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cryptoki/pkcs11_types.h"

namespace qzr::softtoken {

class CCallHold {
 public:
  // The nth call of the function from now (1 the next) will wait.
  void Add(const std::string& function, CK_ULONG nth);
  // Counts the call; waits while it is one that was asked for, until Release.
  void WaitIfHeld(const char* function);
  // True once a call is waiting; false when none has come within the time.
  bool WaitUntilHeld(CK_ULONG timeoutMs);
  // Lets every waiting call answer and forgets the calls still to come.
  void Release();

 private:
  struct Rule {
    std::string function;
    CK_ULONG nth;
    CK_ULONG seen;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Rule> rules_;
  CK_ULONG waiting_ = 0;
  // Advanced by each Release: a call waits until the release after its start.
  CK_ULONG releases_ = 0;
};

}  // namespace qzr::softtoken
