// Built into libqzrcng.so only: the loader's constructor and destructor calls stand in
// for the process attach and detach that Windows delivers to DllMain.
#include "platform/posix/modules.h"
#include "platform/posix/process_object.h"
#include "provider/exports.h"

namespace {

HMODULE OwnModule() {
  static const int anchor = 0;
  return qzr_posix::ModuleContaining(&anchor);
}

__attribute__((constructor)) void OnLoad() { DllMain(OwnModule(), DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) void OnUnload() {
  DllMain(OwnModule(), DLL_PROCESS_DETACH, nullptr);
  // This copy of the stand-ins goes with the library: what it still holds is freed.
  qzr_posix::FreeProcessObjects();
}

}  // namespace
