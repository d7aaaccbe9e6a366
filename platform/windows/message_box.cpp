// The message box looked up in user32 when it is first shown. A static import of user32
// would load it, and with it the window manager's set-up for the process, into every
// process that loads the provider: services and other processes without a desktop
// included, where that set-up may fail and the provider with it.
#include "platform/win32.h"

namespace {

typedef int(WINAPI* MessageBoxWFunction)(HWND, LPCWSTR, LPCWSTR, UINT);

// The reference taken here is kept for the process's life: a box may be on screen on
// one thread while the provider is unloaded from another.
MessageBoxWFunction FindMessageBoxW() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!user32) return nullptr;
  return reinterpret_cast<MessageBoxWFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
}

}  // namespace

int WINAPI QzrMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  static const MessageBoxWFunction function = FindMessageBoxW();
  if (!function) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return 0;  // as a box that could not be shown
  }
  return function(owner, text, caption, type);
}
