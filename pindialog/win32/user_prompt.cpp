// Asking in a dialog; the PIN file when one is named.
#include "pindialog/user_prompt.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "pindialog/pin_file.h"
#include "pindialog/prompt_text.h"
#include "pindialog/win32/pin_dialog.h"
#include "pindialog/win32/wide_text.h"

namespace {

// Read from the process's environment block, which SetEnvironmentVariableW changes; the
// C runtime's copy of the environment is taken once and may be stale.
bool GetPinFilePath(std::wstring* path) {
  const std::wstring name = WideFromUtf8(kPinFileVariable);
  const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size <= 1) return false;
  path->assign(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(name.c_str(), &(*path)[0], size);
  if (got == 0 || got >= size) return false;
  path->resize(got);
  return true;
}

uint32_t ReadPinFromFile(const std::wstring& path, char* pin, uint32_t capacity,
                         uint32_t* length) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(_wfopen(path.c_str(), L"rb"),
                                                       std::fclose);
  if (!file) return ERROR_FILE_NOT_FOUND;
  return ReadPinLine(file.get(), pin, capacity, length);
}

}  // namespace

uint32_t PromptUserForPin(const DLG_PIN_REQUEST& request, HWND owner, char* pin,
                          uint32_t capacity, uint32_t* length) {
  *length = 0;
  std::wstring path;
  if (GetPinFilePath(&path)) return ReadPinFromFile(path, pin, capacity, length);
  CPinDialog dialog(request, pin, capacity);
  return dialog.Run(owner, length);
}

void ShowPinLockedToUser(const char* label) {
  MessageBoxW(nullptr, WideFromUtf8(PinLockedText(label)).c_str(),
              WideFromUtf8(kPinLockedTitle).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
