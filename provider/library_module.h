// The library's own module handle, kept from process attach for registration, which
// needs the library's file name.
#pragma once

#include "platform/win32.h"

void SetLibraryModule(HMODULE module);
HMODULE GetLibraryModule();
