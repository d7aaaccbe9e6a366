/*
 * Loads the provider library, fetches its entry points by name and keeps the key storage table for
 * as long as the module is loaded. A missing entry point or a refused interface ends the command
 * with kExitLibrary. The tables point into the module's code, so whatever uses them must be gone
 * before this object is destroyed.
 */
#include "tools/ksptool/ksp_library.h"

#include "platform/utf16.h"
#include "tools/ksptool/host_system.h"
#include "tools/ksptool/status_text.h"
#include "tools/ksptool/tool_failure.h"

namespace {

// These types must match the exported functions exactly, calling convention included: the cast in
// As checks nothing, and a mismatch would corrupt the call.
typedef NTSTATUS(WINAPI* GetKeyStorageInterfaceFn)(LPCWSTR, NCRYPT_KEY_STORAGE_FUNCTION_TABLE**,
                                                   DWORD);
typedef NTSTATUS(WINAPI* GetHashInterfaceFn)(LPCWSTR, LPCWSTR, BCRYPT_HASH_FUNCTION_TABLE**,
                                             ULONG);
typedef HRESULT(WINAPI* RegistrationFn)();

// Both function pointer types are plain code addresses; the cast is how every
// GetProcAddress caller reaches the real signature.
template <typename Function>
Function As(FARPROC entry) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
}

}  // namespace

// CKspClient opens the provider under this name too.
const WCHAR CKspLibrary::kProviderName[] = QZR_W("Korvane Key Storage Provider");

std::string CKspLibrary::DefaultPath() {
  // A bare file name: the system looks beside the executable first (on Linux the
  // stand-in looks for libqzrcng.so there).
  return "qzrcng.dll";
}

CKspLibrary::CKspLibrary(const std::string& path) : m_path(path) {
  m_module = LoadLibraryW(qzr_text::Utf8ToUtf16Lenient(path).c_str());
  if (!m_module) {
    FailWithStatus("loading the provider library \"" + path + "\"", GetLastError(), kExitLibrary);
  }
  // A constructor that throws gets no destructor call, so the module loaded above has to be freed
  // by hand in the catch block.
  try {
    GetKeyStorageInterfaceFn getInterface =
        As<GetKeyStorageInterfaceFn>(Entry("GetKeyStorageInterface"));
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
    const NTSTATUS status = getInterface(kProviderName, &table, 0);
    // A success status without a table counts as a failure and is reported as ERROR_INVALID_DATA,
    // since status 0 would describe it as a success.
    if (status != 0 || !table) {
      FailWithStatus("GetKeyStorageInterface of \"" + path + "\"",
                     status != 0 ? static_cast<uint32_t>(status) : uint32_t{ERROR_INVALID_DATA},
                     kExitLibrary);
    }
    m_keyStorage = table;
  } catch (...) {
    FreeLibrary(m_module);
    throw;
  }
}

CKspLibrary::~CKspLibrary() { FreeLibrary(m_module); }

FARPROC CKspLibrary::Entry(const char* name) const {
  FARPROC entry = GetProcAddress(m_module, name);
  // Checked here so that callers can call through the result without testing it for null.
  if (!entry) {
    throw CToolFailure(kExitLibrary, "the provider library \"" + m_path + "\" does not export " +
                                         name + ": " + DescribeStatus(ERROR_PROC_NOT_FOUND));
  }
  return entry;
}

const BCRYPT_HASH_FUNCTION_TABLE& CKspLibrary::HashInterface(const WString& algorithm) const {
  // Looked up anew on every call, unlike the key storage table; the result must not be used after
  // the library is freed.
  GetHashInterfaceFn getInterface = As<GetHashInterfaceFn>(Entry("GetHashInterface"));
  BCRYPT_HASH_FUNCTION_TABLE* table = nullptr;
  const NTSTATUS status = getInterface(kProviderName, algorithm.c_str(), &table, 0);
  if (status != 0 || !table) {
    FailWithStatus("GetHashInterface", status != 0 ? static_cast<uint32_t>(status)
                                                   : uint32_t{ERROR_INVALID_DATA},
                   kExitLibrary);
  }
  return *table;
}

HRESULT CKspLibrary::Register() const {
  // The HRESULT goes back unchecked for the caller to judge; only a missing export throws.
  return As<RegistrationFn>(Entry("DllRegisterServer"))();
}

HRESULT CKspLibrary::Unregister() const {
  return As<RegistrationFn>(Entry("DllUnregisterServer"))();
}

std::string CKspLibrary::LoadedPath() const {
  WCHAR buffer[1024] = {};
  const DWORD length = GetModuleFileNameW(m_module, buffer, 1024);
  // The length leaves out the terminating zero, so 1023 is the longest path that fits. A longer
  // one is cut and reported as 1024, and the path given by the caller is returned rather than a
  // cut one.
  if (length == 0 || length >= 1024) return m_path;
  return host_system::DisplayPath(qzr_text::Utf16ToUtf8(WString(buffer, length)));
}
