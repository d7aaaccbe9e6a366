#include <pthread.h>
#include <sys/mman.h>

#include "secrets/dead_stack.h"
#include "secrets/heap_watch.h"
#include "secrets/sanitizers.h"

namespace {

constexpr size_t kStackSize = size_t(1) << 20;

struct Thread {
  DeadStackRun* run;
  const uint8_t* stackLow;
};

void* Start(void* argument) {
  Thread& thread = *static_cast<Thread*>(argument);
  RunAndSearch(*thread.run, thread.stackLow);
  return nullptr;
}

}  // namespace

const char* DeadStackUnavailable() {
#if defined(QZR_ADDRESS_SANITIZER)
  return "AddressSanitizer keeps the locals whose address is taken on a stack of its own, so "
         "the thread's stack shows nothing of them";
#elif defined(QZR_THREAD_SANITIZER)
  return "ThreadSanitizer's runtime is called as each function returns, and its frames "
         "cover what the function left on the stack";
#else
  // The heap watch finds out whether a tool took over the heap; such a tool (valgrind) also
  // keeps books of the stack and takes reading what lies below it for a fault.
  return CHeapWatch::Unavailable() ? "the program runs under a tool that keeps its own books "
                                     "of memory (valgrind), which takes reading a dead "
                                     "stack for a fault"
                                   : nullptr;
#endif
}

bool RunOnFreshStack(DeadStackRun& run) {
  // Mapped for this run only, so it holds nothing of an earlier thread.
  void* stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return false;
  Thread thread{&run, static_cast<const uint8_t*>(stack)};
  pthread_attr_t attributes;
  pthread_t handle;
  const bool made = pthread_attr_init(&attributes) == 0 &&
                    pthread_attr_setstack(&attributes, stack, kStackSize) == 0 &&
                    pthread_create(&handle, &attributes, &Start, &thread) == 0;
  if (made) pthread_join(handle, nullptr);
  pthread_attr_destroy(&attributes);
  munmap(stack, kStackSize);
  return made;
}
