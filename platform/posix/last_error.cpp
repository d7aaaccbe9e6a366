#include "platform/win32.h"

namespace {
thread_local DWORD t_lastError = 0;
}

void WINAPI SetLastError(DWORD error) { t_lastError = error; }

DWORD WINAPI GetLastError() { return t_lastError; }
