/*
 * Appends each trace text with its own open, write and close.
 */
#include "sys/os_trace.h"

OsResult OsAppendToFile(const WString& path, const char* text, size_t length) {
  // Append access without general write access makes Windows put each write at the end of the
  // file, wherever other writers have moved it.
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return OsResult::kFailed;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
  return OsResultOf(ok && written == length);
}

DWORD OsCurrentProcessNumber() { return GetCurrentProcessId(); }

DWORD OsCurrentThreadNumber() { return GetCurrentThreadId(); }
