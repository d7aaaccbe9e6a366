#include "secrets/dead_stack.h"

#define QZR_NOT_INSTRUMENTED \
  __attribute__((noinline, no_sanitize_address, no_sanitize("thread", "undefined")))

namespace {

// The body's frames start this far below the frame that searches, so that the search's own
// small frames cover only stack the body never used.
constexpr size_t kPadding = 2048;
constexpr size_t kOwnFrames = 512;

// Byte by byte through volatile reads, without a library call: the bytes belong to no live
// object, and no other frame may be put over them while they are read.
QZR_NOT_INSTRUMENTED const uint8_t* Find(const uint8_t* low, const uint8_t* high,
                                         const StackSecret& secret) {
  const uint8_t* wanted = static_cast<const uint8_t*>(secret.bytes);
  if (secret.size == 0 || high - low < static_cast<ptrdiff_t>(secret.size)) return nullptr;
  const volatile uint8_t* bytes = low;
  for (size_t at = 0; low + at + secret.size <= high; ++at) {
    size_t i = 0;
    while (i < secret.size && bytes[at + i] == wanted[i]) ++i;
    if (i == secret.size) return low + at;
  }
  return nullptr;
}

volatile uint8_t g_sink;

__attribute__((noinline)) void Descend(DeadStackRun& run) {
  volatile uint8_t padding[kPadding];
  padding[0] = 0;
  run.body(run.context);
  padding[kPadding - 1] = 0;
  g_sink = padding[0];
}

}  // namespace

__attribute__((noinline)) void RunAndSearch(DeadStackRun& run, const uint8_t* stackLow) {
  Descend(run);
  volatile uint8_t marker = 0;
  // As an address only: below the marker lie the frames of the body that are gone.
  const uint8_t* high =
      reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(&marker) - kOwnFrames);
  run.result.ran = true;
  run.result.searched = static_cast<size_t>(high - stackLow);
  for (size_t s = 0; s < run.count && run.result.secret < 0; ++s) {
    if (Find(stackLow, high, run.secrets[s]) != nullptr) run.result.secret = static_cast<int>(s);
  }
}

DeadStackSearch SearchStackLeftBy(void (*body)(void*), void* context,
                                  const StackSecret* secrets, size_t count) {
  DeadStackRun run{body, context, secrets, count, {}};
  if (!RunOnFreshStack(run)) return DeadStackSearch();
  return run.result;
}
