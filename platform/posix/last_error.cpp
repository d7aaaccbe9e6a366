/*
 * Keeps a last-error number and a loader message for each thread, and turns error numbers into
 * text. FormatMessageW prefers the message left by SetLoaderErrorText for ERROR_MOD_NOT_FOUND and
 * otherwise uses a fixed table, so it must run on the thread where the load failed.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/modules.h"
#include "platform/utf16.h"
#include "platform/win32.h"

namespace {
thread_local DWORD t_lastError = 0;
// A plain array: a thread-local with a destructor would hold the library loaded until the
// thread ends, and dlclose would no longer unload it.
thread_local char t_loaderError[512];

// The texts of the few errors the platform stand-ins report.
const char* SystemText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_MOD_NOT_FOUND: return "The specified module could not be found.";
    case ERROR_PROC_NOT_FOUND: return "The specified procedure could not be found.";
    default: return nullptr;
  }
}
}  // namespace

void WINAPI SetLastError(DWORD error) { t_lastError = error; }

DWORD WINAPI GetLastError() { return t_lastError; }

void qzr_posix::SetLoaderErrorText(const char* text) {
  // Null clears the message, and a text longer than 511 bytes is cut. The "%s" keeps percent signs
  // in the text from being read as formats.
  std::snprintf(t_loaderError, sizeof t_loaderError, "%s", text ? text : "");
}

DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer,
                            DWORD size, void*) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || buffer == nullptr || size == 0) {
    // Each failure here replaces the thread's last error, so callers must fetch the number they
    // want described beforehand.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text;
  if (messageId == ERROR_MOD_NOT_FOUND && t_loaderError[0] != 0) {
    text = t_loaderError;
  } else if (const char* known = SystemText(messageId)) {
    text = known;
  } else {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const WString wide = qzr_text::Utf8ToUtf16Lenient(text);
  // The terminating zero needs room but is not counted in the result: "Access is denied." needs a
  // size of 18 and returns 17.
  if (wide.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(wide.size());
}
