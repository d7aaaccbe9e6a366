// The table entries' side of the support trace: each entry run through TracedEntry
// appends one line (entry, key name, flags, status by name and value) when a trace file
// is configured. Without one the cost is the one branch on the trace state.
#pragma once

#include <string>

#include "platform/cng.h"
#include "provider/entry_guard.h"
#include "trace/trace_log.h"

// The line of one entry, begun before the entry runs (the key name is read then, since
// DeleteKey and FreeKey free the handle) and written when it has. The first entry after a
// load, or after the last provider handle was freed, reads the configuration to learn
// whether to trace at all. Out of line and only
// when the state is not known to be off, so that the entries' own code stays as it is.
class CEntryTrace;
CEntryTrace* BeginEntryTrace(const char* entry, NCRYPT_KEY_HANDLE key, const WCHAR* keyName,
                             DWORD flags) noexcept;
void EndEntryTrace(CEntryTrace* trace, SECURITY_STATUS status) noexcept;

// "NTE_BAD_KEYSET (0x80090016)", or the value alone for one without a name.
std::string SecurityStatusText(SECURITY_STATUS status);

template <typename Body>
SECURITY_STATUS TracedEntry(const char* entry, NCRYPT_KEY_HANDLE key, const WCHAR* keyName,
                            DWORD flags, Body&& body) noexcept {
  // One call of the body, so that it is inlined here as it would be without the trace.
  CEntryTrace* trace = CTraceLog::GetState() == CTraceLog::kOff
                           ? nullptr
                           : BeginEntryTrace(entry, key, keyName, flags);
  const SECURITY_STATUS status = GuardEntry(body);
  if (trace != nullptr) EndEntryTrace(trace, status);
  return status;
}
