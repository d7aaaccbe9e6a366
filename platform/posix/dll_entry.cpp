// Built into libqzrcng.so only: the loader's constructor and destructor calls stand in
// for the process attach and detach that Windows delivers to DllMain.
//
// Windows tells DllMain whether the process is ending (a non-null reserved argument).
// Here the destructor runs both at dlclose and at exit; which one it is comes from an
// exit handler registered at load. At exit the C library runs the exit handlers before
// the loader runs the libraries' destructors; at dlclose the library's destructor runs
// before its exit handlers (which the C library then runs, as the library is going).
#include <cstdlib>

#include "platform/dll_entry_point.h"
#include "platform/posix/modules.h"
#include "platform/posix/process_object.h"

// Registered with this library's own handle, so that the handler goes with the library at
// dlclose under every runtime (a sanitizer's atexit keeps handlers of unloaded libraries).
extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* dsoHandle);
extern "C" void* __dso_handle;

namespace {

bool g_processExiting = false;

void OnProcessExit(void*) { g_processExiting = true; }

HMODULE OwnModule() {
  static const int anchor = 0;
  return qzr_posix::ModuleContaining(&anchor);
}

__attribute__((constructor)) void OnLoad() {
  __cxa_atexit(OnProcessExit, nullptr, &__dso_handle);
  DllMain(OwnModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void OnUnload() {
  if (g_processExiting) {
    // As Windows passes it at process exit; nothing of ours is released then, and no
    // lock is taken (the module table's included: another thread may be inside a load).
    static int processExit = 1;
    DllMain(nullptr, DLL_PROCESS_DETACH, &processExit);
    return;
  }
  DllMain(OwnModule(), DLL_PROCESS_DETACH, nullptr);
  // This copy of the stand-ins goes with the library: what it still holds is freed.
  qzr_posix::FreeProcessObjects();
}

}  // namespace
