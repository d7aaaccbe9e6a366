// The demo's step list as the user sees it: one line per step with its result, its time
// and what it showed, and a summary at the end. After a step fails the remaining ones are
// skipped, since each builds on the one before.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

class CDemoSteps {
 public:
  explicit CDemoSteps(std::ostream& out);

  // Runs `body` unless an earlier step failed; its result text is shown after "ok". A
  // CToolFailure or other exception makes the step fail with its message.
  void Run(const std::string& title, const std::function<std::string()>& body);

  int Passed() const { return m_passed; }
  int Failed() const { return m_failed; }
  int Skipped() const { return m_skipped; }
  // Milliseconds since the first step began.
  long long ElapsedMilliseconds() const;

 private:
  std::ostream& m_out;
  int m_number = 0;
  int m_passed = 0;
  int m_failed = 0;
  int m_skipped = 0;
  std::chrono::steady_clock::time_point m_start;
};
