// A file that gets one line per PKCS #11 call, the function's name, written as the call
// starts and never held in a buffer: it tells what a process called however that process
// ended, also calls that came after the module's own state was gone.
#pragma once

namespace qzr::softtoken {

// Null or empty: no journal. A file that cannot be opened is no journal either.
bool SetCallJournal(const char* path);
void JournalCall(const char* function);

}  // namespace qzr::softtoken
