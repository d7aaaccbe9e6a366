// What `show` prints: every key property of the key storage interface, formatted, or
// the status with which the provider refused it.
#pragma once

#include <ostream>

#include "tools/ksptool/ksp_client_key.h"

// False when a property could not be read.
bool PrintKeyProperties(std::ostream& out, const CKspClientKey& key);

// "Key Usage" of the key; a failure ends the command.
DWORD ReadKeyUsage(const CKspClientKey& key);
