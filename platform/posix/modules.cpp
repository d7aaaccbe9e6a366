// Module loading on dlopen. HMODULE is our own record per loaded shared object, so a
// handle can be checked before it is used and the file name is known without asking the
// loader about a handle that may be stale.
//
// Names follow the Windows habits of the callers: a bare "NAME.dll" (or "NAME") means
// "libNAME.so", looked for first beside the executable and then on the loader's path (only
// there with LOAD_LIBRARY_SEARCH_SYSTEM32); "FOLDER/NAME.dll" means FOLDER/libNAME.so
// first; any other name with a slash, or ending in ".so", is given to dlopen as it is.
// Backslashes count as slashes, so a path that GetModuleFileNameW gave can be loaded
// again.
#include "platform/posix/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/posix/process_object.h"
#include "platform/utf16.h"

struct QzrModule {
  void* dl = nullptr;     // the loader's handle
  std::string path;       // absolute path of the file
  unsigned loads = 0;     // LoadLibraryW calls not yet matched by FreeLibrary
  bool known = false;     // handed to the module's own entry code
};

namespace qzr_posix {
namespace {

class CModuleTable {
 public:
  static CModuleTable& Instance();

  // Takes over one dlopen reference of `dl` when `counted`; a module that is only known
  // (its own entry code asked for its handle) keeps its record for the process's life,
  // so the handle it stored never dangles.
  HMODULE Add(void* dl, const std::string& path, bool counted) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::unique_ptr<QzrModule>& entry = m_modules[dl];
    if (!entry) {
      entry.reset(new QzrModule);
      entry->dl = dl;
    }
    // Without loads of ours the loader may have unmapped the module and reused its
    // handle for another file since the record was made.
    if (entry->loads == 0) entry->path = path;
    if (counted) {
      ++entry->loads;
    } else {
      entry->known = true;
    }
    return entry.get();
  }

  // Drops one LoadLibraryW reference; false for a handle that has none.
  bool Release(HMODULE module) {
    void* dl;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = Find(module);
      if (it == m_modules.end() || it->second->loads == 0) return false;
      dl = it->second->dl;
      if (--it->second->loads == 0 && !it->second->known) m_modules.erase(it);
    }
    ::dlclose(dl);
    return true;
  }

  bool Path(HMODULE module, std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = Find(module);
    if (it == m_modules.end()) return false;
    path = it->second->path;
    return true;
  }

  // A module we hold loads on is asked directly; one we only know is asked through a
  // fresh reference, and only while the loader still has it.
  void* Symbol(HMODULE module, const char* name, DWORD& error) {
    std::string path;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = Find(module);
      if (it == m_modules.end()) {
        error = ERROR_MOD_NOT_FOUND;
        return nullptr;
      }
      if (it->second->loads > 0) return Lookup(it->second->dl, name, error);
      path = it->second->path;
    }
    void* dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!dl) {
      error = ERROR_MOD_NOT_FOUND;
      return nullptr;
    }
    void* symbol = Lookup(dl, name, error);
    ::dlclose(dl);
    return symbol;
  }

  static void* Lookup(void* dl, const char* name, DWORD& error) {
    void* symbol = ::dlsym(dl, name);
    if (!symbol) error = ERROR_PROC_NOT_FOUND;
    return symbol;
  }

 private:
  using Map = std::map<void*, std::unique_ptr<QzrModule>>;

  Map::iterator Find(HMODULE module) {
    if (!module) return m_modules.end();
    for (auto it = m_modules.begin(); it != m_modules.end(); ++it) {
      if (it->second.get() == module) return it;
    }
    return m_modules.end();
  }

  std::mutex m_mutex;
  Map m_modules;
};

CProcessObject<CModuleTable> g_moduleTable;

CModuleTable& CModuleTable::Instance() { return g_moduleTable.Get(); }

std::string ExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  std::string base(cwd);
  return base + (base.back() == '/' ? "" : "/") + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

// Where a name is looked for: a bare "NAME.dll" beside the executable (unless
// `systemOnly`) and then on the loader's own path; anything else as it is.
std::vector<std::string> Candidates(std::string name, bool systemOnly = false) {
  std::replace(name.begin(), name.end(), '\\', '/');
  const bool hasSlash = name.find('/') != std::string::npos;
  const bool isShared = EndsWithNoCase(name, ".so") || name.find(".so.") != std::string::npos;
  const bool isDll = EndsWithNoCase(name, ".dll");
  if (hasSlash && isDll) {
    // "FOLDER/NAME.dll": libNAME.so in that folder, as a Windows caller that built the
    // path from a folder and a DLL name means it.
    const size_t slash = name.rfind('/');
    const std::string folder = name.substr(0, slash + 1);
    const std::string base = name.substr(slash + 1, name.size() - slash - 5);
    return {folder + "lib" + base + ".so", name};
  }
  if (hasSlash || isShared || (!isDll && name.find('.') != std::string::npos)) return {name};
  const std::string base = isDll ? name.substr(0, name.size() - 4) : name;
  const std::string file = "lib" + base + ".so";
  if (systemOnly) return {file};
  return {ExecutableFolder() + "/" + file, file};
}

std::string LoadedPath(void* dl, const std::string& asked) {
  link_map* map = nullptr;
  if (::dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0]) {
    return Absolute(map->l_name);
  }
  return Absolute(asked);
}

// The module record of a shared object the loader has mapped already, with a reference
// of ours when `counted`; null when it is not loaded.
HMODULE Loaded(const std::string& path, bool counted) {
  void* dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!dl) return nullptr;
  HMODULE module = CModuleTable::Instance().Add(dl, LoadedPath(dl, path), counted);
  if (!counted) ::dlclose(dl);
  return module;
}

void CopyOut(const std::string& path, LPWSTR out, DWORD size, DWORD& written) {
  WString wide = qzr_text::Utf8ToUtf16Lenient(path);
  std::replace(wide.begin(), wide.end(), u'/', u'\\');
  if (wide.size() < size) {
    std::copy(wide.begin(), wide.end(), out);
    out[wide.size()] = 0;
    written = static_cast<DWORD>(wide.size());
    return;
  }
  // Truncated, still terminated, and the full size reported with the error.
  if (size > 0) {
    std::copy(wide.begin(), wide.begin() + (size - 1), out);
    out[size - 1] = 0;
  }
  written = size;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace

std::string ExecutableFolder() {
  const std::string exe = ExecutablePath();
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

HMODULE ModuleContaining(const void* address, bool counted) {
  Dl_info info;
  link_map* map = nullptr;
  if (!::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) {
    return nullptr;
  }
  if (!map->l_name || !map->l_name[0]) return nullptr;  // the executable
  return Loaded(map->l_name, counted);
}

}  // namespace qzr_posix

using qzr_posix::CModuleTable;

namespace {

HMODULE LoadFirstCandidate(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    void* dl = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl) return CModuleTable::Instance().Add(dl, qzr_posix::LoadedPath(dl, candidate), true);
    // The last candidate's reason is the one a user can act on.
    qzr_posix::SetLoaderErrorText(::dlerror());
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

}  // namespace

HMODULE WINAPI LoadLibraryW(LPCWSTR fileName) {
  if (!fileName || !fileName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadFirstCandidate(qzr_posix::Candidates(qzr_text::Utf16ToUtf8(fileName)));
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE, DWORD flags) {
  if (!fileName || !fileName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool systemOnly = (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
  return LoadFirstCandidate(qzr_posix::Candidates(qzr_text::Utf16ToUtf8(fileName), systemOnly));
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName) {
  if (!moduleName) return nullptr;
  for (const std::string& candidate : qzr_posix::Candidates(qzr_text::Utf16ToUtf8(moduleName))) {
    HMODULE module = qzr_posix::Loaded(candidate, false);
    if (module) return module;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool counted = (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0;
  *module = nullptr;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    *module = qzr_posix::ModuleContaining(moduleName, counted);
  } else if (moduleName) {
    for (const std::string& candidate :
         qzr_posix::Candidates(qzr_text::Utf16ToUtf8(moduleName))) {
      *module = qzr_posix::Loaded(candidate, counted);
      if (*module) break;
    }
  }
  if (*module) return TRUE;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return FALSE;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  if (CModuleTable::Instance().Release(module)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  // Lookup by ordinal (a "name" below 0x10000) has no meaning for a shared object.
  if (!procName || reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  DWORD error = 0;
  void* symbol = nullptr;
  if (module) {
    symbol = CModuleTable::Instance().Symbol(module, procName, error);
  } else {
    void* program = ::dlopen(nullptr, RTLD_NOW);
    symbol = CModuleTable::Lookup(program, procName, error);
    ::dlclose(program);
  }
  if (!symbol) {
    SetLastError(error);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::string path;
  if (!module) {
    path = qzr_posix::ExecutablePath();
  } else if (!CModuleTable::Instance().Path(module, path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!fileName && size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD written = 0;
  qzr_posix::CopyOut(path, fileName, size, written);
  return written;
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE module) {
  // Shared objects get no per-thread notifications here, so there is nothing to switch
  // off; the call only checks the handle as Windows would.
  std::string path;
  if (module && CModuleTable::Instance().Path(module, path)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
