// Loading the maker's modules (the PKCS #11 module, the PIN-dialog library) by the names
// the configuration gives, and holding the provider's own module loaded.
#pragma once

#include "platform/win32.h"

// A bare file name ("qzrpkcs1.dll") is looked for beside the provider library, then in the
// system folder; never in the host program's folder, the current folder or the path,
// where anyone able to drop a file there would have it run inside every CNG client of
// the machine. A name with a folder is loaded as given. Null when nothing was loaded.
HMODULE LoadMakerModule(const WString& name);

// A counted reference on the module holding this code, dropped with FreeLibrary; null
// where that module is the program itself, which is never unloaded.
HMODULE HoldOwnModule();

// The folder of the module holding this code (the provider library, or the program it is
// linked into), with its trailing separator; empty when it cannot be told.
WString OwnModuleFolder();
