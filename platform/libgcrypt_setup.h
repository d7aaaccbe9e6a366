// libgcrypt made ready for use, once a process, the same way whoever comes first: the
// Linux stand-ins, the software token and ksptool may share one copy of it in a process.
#pragma once

namespace qzr_gcrypt {

// Safe to call from any thread, as often as wanted; finds libgcrypt ready when another
// part of the process (or another program's copy of this function) made it so first.
void EnsureLibgcryptReady();

}  // namespace qzr_gcrypt
