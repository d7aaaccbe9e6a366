// Module handles beyond what LoadLibraryW gives out. Internal to platform/posix.
#pragma once

#include <string>

#include "platform/win32.h"

namespace qzr_posix {

// The handle of the shared object that contains `address`: without changing its load
// count, as a library's own entry code needs it for its DllMain, or with a reference of
// ours when `counted`. Null when the address lies in the executable (whose handle is null
// here) or in no module at all.
HMODULE ModuleContaining(const void* address, bool counted = false);

// The folder of the running executable, without a trailing slash.
std::string ExecutableFolder();

// The loader's own words for the last module load of this thread that failed, which
// FormatMessageW gives for ERROR_MOD_NOT_FOUND.
void SetLoaderErrorText(const char* text);

}  // namespace qzr_posix
