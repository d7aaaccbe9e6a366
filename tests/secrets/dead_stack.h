// What a piece of code leaves on the stack: it runs on a thread of its own whose stack
// starts out zeroed, and right after it returns, before anything else runs on that
// thread, the part of the stack its frames used is searched for a secret. A buffer on
// the stack that was not wiped keeps its bytes there until a later call happens to cover
// them.
#pragma once

#include <cstddef>
#include <cstdint>

struct StackSecret {
  const void* bytes;
  size_t size;
};

struct DeadStackSearch {
  bool ran = false;     // the thread could be made and the code ran
  int secret = -1;      // the first secret found, or -1
  size_t searched = 0;  // bytes searched
};

// Null where the search works; otherwise why it cannot.
const char* DeadStackUnavailable();

// body(context) runs on the fresh thread; the secrets stay the caller's.
DeadStackSearch SearchStackLeftBy(void (*body)(void* context), void* context,
                                  const StackSecret* secrets, size_t count);

// The platform's half: a new thread whose stack starts out zeroed, on which
// RunAndSearch(run, lowest address of that stack) is called; false when none could be made.
struct DeadStackRun {
  void (*body)(void*);
  void* context;
  const StackSecret* secrets;
  size_t count;
  DeadStackSearch result;
};
bool RunOnFreshStack(DeadStackRun& run);
void RunAndSearch(DeadStackRun& run, const uint8_t* stackLow);
