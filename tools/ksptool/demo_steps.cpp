/*
 * Runs the demo's steps in the order they are passed in and prints one line for each. The first
 * failure latches: later bodies are not called, and their steps are numbered and counted as
 * skipped. Counters and clock live in the object and are never reset, so one instance covers one
 * run.
 */
#include "tools/ksptool/demo_steps.h"

#include <cstdio>
#include <exception>

#include "tools/ksptool/tool_failure.h"

namespace {

// A title longer than 38 characters pushes the later columns to the right; snprintf cuts the whole
// line at 159.
std::string Line(int number, const std::string& title, const char* result, long long ms) {
  char head[160];
  std::snprintf(head, sizeof head, "[%2d] %-38s %-7s %6lld ms", number, title.c_str(), result, ms);
  return head;
}

}  // namespace

CDemoSteps::CDemoSteps(std::ostream& out) : m_out(out), m_start(std::chrono::steady_clock::now()) {}

long long CDemoSteps::ElapsedMilliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
      .count();
}

void CDemoSteps::Run(const std::string& title, const std::function<std::string()>& body) {
  ++m_number;
  if (m_failed) {
    ++m_skipped;
    m_out << Line(m_number, title, "skipped", 0) << "  (an earlier step failed)\n";
    return;
  }
  const auto begin = std::chrono::steady_clock::now();
  std::string detail;
  bool ok = false;
  try {
    detail = body();
    ok = true;
  } catch (const CToolFailure& failure) {
    detail = failure.what();
  } catch (const std::exception& error) {
    detail = std::string("internal error: ") + error.what();
  }
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  (ok ? m_passed : m_failed)++;
  // std::endl flushes, so the result is visible while the next step is still running.
  m_out << Line(m_number, title, ok ? "ok" : "FAILED", ms) << "  " << detail << std::endl;
}
