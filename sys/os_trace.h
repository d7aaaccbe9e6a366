// What the support trace needs of the system: appending text to a file named by a wide
// path, and numbers for the calling process and thread. One source file per system,
// chosen by the build.
#pragma once

#include <cstddef>

#include "platform/win32.h"
#include "sys/os_sync.h"

// Opens the file for appending (made when missing), writes the text at its end and
// closes it again, so that another process tracing to the same file interleaves whole
// lines. Failed when the file cannot be opened or written.
OsResult OsAppendToFile(const WString& path, const char* text, size_t length);

// Several processes may trace into one file: the process number tells their lines apart.
DWORD OsCurrentProcessNumber();
DWORD OsCurrentThreadNumber();
