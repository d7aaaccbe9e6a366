// The library entry point. Attach only remembers the module handle: the configuration
// and everything behind it are made on first use, so loading the library stays cheap and
// cannot fail.
#include <atomic>

#include "cryptoki/cryptoki_library.h"
#include "provider/exports.h"
#include "provider/library_module.h"
#include "provider/provider_config.h"
#include "trace/trace_log.h"

namespace {
std::atomic<HMODULE> g_module{nullptr};
}

void SetLibraryModule(HMODULE module) { g_module.store(module); }

HMODULE GetLibraryModule() { return g_module.load(); }

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(module);
      SetLibraryModule(module);
      break;
    case DLL_PROCESS_DETACH:
      // The token layer was torn down when the last provider handle was freed, outside
      // the loader lock; what handles still open hold is left alone (see
      // AbandonInstance). At process exit (reserved set) not even our own memory is
      // released: threads were stopped wherever they were, perhaps holding its locks.
      CCryptokiLibrary::AbandonInstance();
      if (reserved == nullptr) {
        CProviderConfig::DestroyInstance();
        CTraceLog::Reset();
      }
      break;
    default:
      break;
  }
  return TRUE;
}
