// What `info` shows: the provider library, its properties, its algorithm list and the
// "MD0" hash provider beside it, each value asked for through the function tables.
#pragma once

#include <ostream>

#include "tools/ksptool/ksp_client.h"
#include "tools/ksptool/ksp_library.h"

void PrintProviderProperties(std::ostream& out, const CKspClient& client);
void PrintAlgorithms(std::ostream& out, const CKspClient& client);
// Opens "MD0", reads its properties and runs one hash; false when a call failed (the
// failure is printed).
bool PrintHashProvider(std::ostream& out, const CKspLibrary& library);
