// The support trace: when the configuration names a trace file, the table entries and
// the PKCS #11 calls each append one line to it. Lines say what was called and how it
// ended, never what passed through (no PIN, hash, plaintext or key material).
//
// Without a trace file the cost of a traced point is one load and one branch: the state
// is read without ordering, since a point that sees it a moment late only misses a line.
#pragma once

#include <atomic>
#include <string>

#include "platform/win32.h"

class CTraceLog {
 public:
  // Not known yet: the configuration has not been asked since the library was loaded or
  // the last provider handle was freed.
  enum State { kUnknown = 0, kOff = 1, kOn = 2 };

  static State GetState() { return static_cast<State>(s_state.load(std::memory_order_relaxed)); }
  static bool IsOn() { return GetState() == kOn; }

  // Decides the state while it is not known: an empty path leaves tracing off.
  static void Configure(const WString& path);
  // Back to not known when the last provider handle is gone, so that the next one traces
  // as the configuration says then. The file is kept until then for the lines of entries
  // that are still running, the freeing of that last handle among them.
  static void Forget();
  // Back to not known with nothing kept, at unload.
  static void Reset();

  // Appends "<UTC time> process <n> thread <n> <text>\n". A file that cannot be written loses the
  // line and nothing else.
  static void Write(const std::string& text);

  // Helpers for the lines: "0x8009000F" and UTF-8 of a wide text, quoted.
  static std::string Hex(uint32_t value);
  static std::string Quoted(const WCHAR* text);

 private:
  static std::atomic<int> s_state;
};
