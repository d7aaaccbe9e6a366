// The Win32 surface the provider is written against.
//
// On Windows this is the system's own headers. On Linux the same names are declared here
// and implemented in platform/posix/, each the least the provider needs. Code outside
// platform/ includes this header and never asks which platform it is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#define QZR_W(text) L##text
#define QZR_EXPORT

// Code built on the provider's core takes the message box from user32 at run time
// (platform/windows/message_box.cpp): the provider library imports nothing from user32.
#if defined(QZR_CORE)
int WINAPI QzrMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
#define MessageBoxW QzrMessageBoxW
#endif

#else  // POSIX stand-ins

#define WINAPI
#define CALLBACK
#define QZR_EXPORT __attribute__((visibility("default")))

// Win32 integer types keep their Windows widths.
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef uint64_t ULONGLONG;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef intptr_t LONG_PTR;
typedef size_t SIZE_T;
typedef LONG HRESULT;
typedef LONG LSTATUS;
typedef char16_t WCHAR;
typedef char CHAR;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef UCHAR* PUCHAR;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef ULONG* PULONG;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;

typedef void* HANDLE;
struct QzrModule;
typedef QzrModule* HMODULE;
typedef HMODULE HINSTANCE;
struct QzrRegistryKey;
typedef QzrRegistryKey* HKEY;
typedef HKEY* PHKEY;
struct QzrWindow;
typedef QzrWindow* HWND;
typedef DWORD REGSAM;
typedef intptr_t (*FARPROC)();

#define TRUE 1
#define FALSE 0

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_WRITE_FAULT 29L
#define ERROR_KEY_DELETED 1018L
#define ERROR_GEN_FAILURE 31L
#define ERROR_NOT_CAPABLE 775L

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

// Modules.
HMODULE WINAPI LoadLibraryW(LPCWSTR fileName);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
BOOL WINAPI FreeLibrary(HMODULE module);
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);
// A full path is loaded as it is; a bare name with LOAD_LIBRARY_SEARCH_SYSTEM32 only from
// the system's library folders (the loader's own search path), never beside the program.
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u
HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
// A module already loaded, by name or path; null for the program itself, whose handle is
// null here.
HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName);
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u
// Without UNCHANGED_REFCOUNT the module gets a reference, dropped with FreeLibrary.
BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);

// Process heap.
#define HEAP_ZERO_MEMORY 0x00000008u
HANDLE WINAPI GetProcessHeap();
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block);

// Thread's last-error value, and the system's text for one.
void WINAPI SetLastError(DWORD error);
DWORD WINAPI GetLastError();
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define ERROR_MR_MID_NOT_FOUND 317L
// Only FORMAT_MESSAGE_FROM_SYSTEM into the caller's buffer; the arguments are not used.
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                            LPWSTR buffer, DWORD size, void* arguments);

// Readable-memory test; never faults.
BOOL WINAPI IsBadReadPtr(const void* address, ULONG_PTR bytes);

// Registry.
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

LSTATUS WINAPI RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access,
                             PHKEY result);
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved,
                                LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS WINAPI RegCloseKey(HKEY key);
// For tests and tools that write the configuration.
LSTATUS WINAPI RegCreateKeyExW(HKEY root, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                               DWORD options, REGSAM access, void* security, PHKEY result,
                               LPDWORD disposition);
LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type,
                              const BYTE* data, DWORD dataSize);
LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName);
LSTATUS WINAPI RegDeleteKeyW(HKEY root, LPCWSTR subKey);

// Message box, shown on the terminal.
#define MB_OK 0x0u
#define MB_OKCANCEL 0x1u
#define MB_ICONINFORMATION 0x40u
#define IDOK 1
#define IDCANCEL 2
int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

#define QZR_W(text) u##text

#endif  // POSIX stand-ins

// Credential protection. On Windows <wincred.h> stays out: these are our own functions
// of the same names (C++ linkage, so advapi32's imports are never referenced) that look
// the system's up at run time and fail with ERROR_PROC_NOT_FOUND where it lacks them. On
// Linux the protected text is bound to the running process.
typedef enum _CRED_PROTECTION_TYPE {
  CredUnprotected = 0,
  CredUserProtection = 1,
  CredTrustedProtection = 2,
  CredForSystemProtection = 3
} CRED_PROTECTION_TYPE;
BOOL WINAPI CredProtectA(BOOL asSelf, LPSTR credentials, DWORD credentialsSize,
                         LPSTR protectedCredentials, DWORD* protectedSize,
                         CRED_PROTECTION_TYPE* protectionType);
BOOL WINAPI CredUnprotectA(BOOL asSelf, LPSTR protectedCredentials, DWORD protectedSize,
                           LPSTR credentials, DWORD* credentialsSize);

static_assert(sizeof(WCHAR) == 2, "CNG text is 16-bit on every platform");
static_assert(sizeof(DWORD) == 4 && sizeof(ULONG) == 4 && sizeof(LONG) == 4,
              "Win32 integers keep their Windows widths");

// Wide strings of the CNG interface.
typedef std::basic_string<WCHAR> WString;

// Length of a zero-terminated 16-bit string; wchar_t is 32 bits on Linux, so wcslen
// cannot be used.
inline size_t QzrWideLength(const WCHAR* text) {
  return std::char_traits<WCHAR>::length(text);
}
