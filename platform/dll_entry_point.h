// The entry point that the system's loader calls when it loads and unloads one of our
// DLLs (on Linux the loader's constructor and destructor in posix/dll_entry.cpp stand in
// for it). The library that exports it defines it.
#pragma once

#include "platform/win32.h"

extern "C" QZR_EXPORT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
