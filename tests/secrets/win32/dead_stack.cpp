#include <windows.h>

#include "secrets/dead_stack.h"

namespace {

// Committed whole when the thread is made, fresh from the system, so that the region of
// committed pages found below is all the stack the code can use.
constexpr SIZE_T kStackSize = SIZE_T(1) << 20;

DWORD WINAPI Start(LPVOID argument) {
  DeadStackRun& run = *static_cast<DeadStackRun*>(argument);
  // The committed pages that hold this frame reach down to the lowest one of the stack.
  MEMORY_BASIC_INFORMATION region;
  volatile BYTE marker = 0;
  if (VirtualQuery(const_cast<BYTE*>(&marker), &region, sizeof region) == 0) return 1;
  RunAndSearch(run, static_cast<const uint8_t*>(region.BaseAddress));
  return 0;
}

}  // namespace

const char* DeadStackUnavailable() { return nullptr; }

bool RunOnFreshStack(DeadStackRun& run) {
  HANDLE thread = CreateThread(nullptr, kStackSize, &Start, &run, 0, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return run.result.ran;
}
