/*
 * Finds the module that contains this code and loads other modules by name. Both lookups of the
 * own module pass the address of a local static, so the loader tells which image holds it.
 * LoadMakerModule sends a bare name through OwnModuleFolder and then to the system folder.
 */
#include "platform/module_search.h"

#include <vector>

namespace {

// The colon counts too: "C:x.dll" depends on the drive's current folder, so it is no bare name.
bool IsSeparator(WCHAR c) { return c == QZR_W('\\') || c == QZR_W('/') || c == QZR_W(':'); }

bool IsBareName(const WString& name) {
  for (WCHAR c : name) {
    if (IsSeparator(c)) return false;
  }
  return !name.empty();
}

WString ModulePath(HMODULE module) {
  std::vector<WCHAR> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return WString();
    // A length that fills the buffer may mean a cut path, so the buffer doubles (260, 520, 1040)
    // until there is room to spare.
    if (length < path.size() - 1) return WString(path.data(), length);
    path.resize(path.size() * 2);
  }
}

}  // namespace

HMODULE HoldOwnModule() {
  static const int anchor = 0;
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&anchor), &module)) {
    return nullptr;
  }
  if (module == GetModuleHandleW(nullptr)) {
    // The lookup above took a reference that the caller will not receive, so it is given back
    // here.
    FreeLibrary(module);
    return nullptr;
  }
  return module;
}

WString OwnModuleFolder() {
  static const int anchor = 0;
  HMODULE own = nullptr;
  // Linked into a program, the code has no module of its own: the program's folder is.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&anchor), &own)) {
    own = nullptr;
  }
  const WString path = ModulePath(own);
  size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

HMODULE LoadMakerModule(const WString& name) {
  if (!IsBareName(name)) return LoadLibraryW(name.c_str());
  const WString folder = OwnModuleFolder();
  if (!folder.empty()) {
    // Its own dependencies are then looked for beside it first.
    const HMODULE beside =
        LoadLibraryExW((folder + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (beside) return beside;
  }
  return LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}
