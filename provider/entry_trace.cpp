#include "provider/entry_trace.h"

#include <string>
#include <utility>

#include "provider/handle_checks.h"
#include "provider/provider_config.h"

namespace {

struct StatusName {
  SECURITY_STATUS value;
  const char* name;
};

const StatusName kStatuses[] = {
    {static_cast<SECURITY_STATUS>(ERROR_SUCCESS), "ERROR_SUCCESS"},
    {static_cast<SECURITY_STATUS>(NTE_BAD_LEN), "NTE_BAD_LEN"},
    {static_cast<SECURITY_STATUS>(NTE_BAD_DATA), "NTE_BAD_DATA"},
    {static_cast<SECURITY_STATUS>(NTE_BAD_SIGNATURE), "NTE_BAD_SIGNATURE"},
    {static_cast<SECURITY_STATUS>(NTE_BAD_FLAGS), "NTE_BAD_FLAGS"},
    {static_cast<SECURITY_STATUS>(NTE_NO_MEMORY), "NTE_NO_MEMORY"},
    {static_cast<SECURITY_STATUS>(NTE_EXISTS), "NTE_EXISTS"},
    {static_cast<SECURITY_STATUS>(NTE_PERM), "NTE_PERM"},
    {static_cast<SECURITY_STATUS>(NTE_NOT_FOUND), "NTE_NOT_FOUND"},
    {static_cast<SECURITY_STATUS>(NTE_BAD_PUBLIC_KEY), "NTE_BAD_PUBLIC_KEY"},
    {static_cast<SECURITY_STATUS>(NTE_BAD_KEYSET), "NTE_BAD_KEYSET"},
    {static_cast<SECURITY_STATUS>(NTE_PROVIDER_DLL_FAIL), "NTE_PROVIDER_DLL_FAIL"},
    {static_cast<SECURITY_STATUS>(NTE_FAIL), "NTE_FAIL"},
    {static_cast<SECURITY_STATUS>(NTE_SILENT_CONTEXT), "NTE_SILENT_CONTEXT"},
    {static_cast<SECURITY_STATUS>(NTE_TOKEN_KEYSET_STORAGE_FULL), "NTE_TOKEN_KEYSET_STORAGE_FULL"},
    {static_cast<SECURITY_STATUS>(NTE_INVALID_HANDLE), "NTE_INVALID_HANDLE"},
    {static_cast<SECURITY_STATUS>(NTE_INVALID_PARAMETER), "NTE_INVALID_PARAMETER"},
    {static_cast<SECURITY_STATUS>(NTE_BUFFER_TOO_SMALL), "NTE_BUFFER_TOO_SMALL"},
    {static_cast<SECURITY_STATUS>(NTE_NOT_SUPPORTED), "NTE_NOT_SUPPORTED"},
    {static_cast<SECURITY_STATUS>(NTE_NO_MORE_ITEMS), "NTE_NO_MORE_ITEMS"},
    {static_cast<SECURITY_STATUS>(NTE_UI_REQUIRED), "NTE_UI_REQUIRED"},
    {static_cast<SECURITY_STATUS>(NTE_INTERNAL_ERROR), "NTE_INTERNAL_ERROR"},
    {static_cast<SECURITY_STATUS>(SCARD_F_UNKNOWN_ERROR), "SCARD_F_UNKNOWN_ERROR"},
    {static_cast<SECURITY_STATUS>(SCARD_E_INVALID_CHV), "SCARD_E_INVALID_CHV"},
    {static_cast<SECURITY_STATUS>(SCARD_W_UNSUPPORTED_CARD), "SCARD_W_UNSUPPORTED_CARD"},
    {static_cast<SECURITY_STATUS>(SCARD_W_REMOVED_CARD), "SCARD_W_REMOVED_CARD"},
    {static_cast<SECURITY_STATUS>(SCARD_W_SECURITY_VIOLATION), "SCARD_W_SECURITY_VIOLATION"},
    {static_cast<SECURITY_STATUS>(SCARD_W_WRONG_CHV), "SCARD_W_WRONG_CHV"},
    {static_cast<SECURITY_STATUS>(SCARD_W_CHV_BLOCKED), "SCARD_W_CHV_BLOCKED"},
    {static_cast<SECURITY_STATUS>(SCARD_W_CANCELLED_BY_USER), "SCARD_W_CANCELLED_BY_USER"},
};

// What a line says of the key: the name given, or the name of the key handle, read
// before the entry runs (DeleteKey and FreeKey free the handle).
std::string KeyText(NCRYPT_KEY_HANDLE key, const WCHAR* keyName) {
  if (keyName != nullptr) return " key " + CTraceLog::Quoted(keyName);
  if (key == 0) return std::string();
  const CKspKey* object = KeyFromHandle(key);
  return object ? " key " + CTraceLog::Quoted(object->GetName().c_str()) : " key (invalid handle)";
}

}  // namespace

class CEntryTrace {
 public:
  CEntryTrace(const char* entry, std::string key, DWORD flags)
      : m_entry(entry), m_key(std::move(key)), m_flags(flags) {}
  const char* m_entry;
  std::string m_key;
  DWORD m_flags;
};

CEntryTrace* BeginEntryTrace(const char* entry, NCRYPT_KEY_HANDLE key, const WCHAR* keyName,
                             DWORD flags) noexcept {
  try {
    // The one place the trace meets the configuration: read afresh at the first entry
    // after a load or after the last provider handle was freed, as the token layer reads
    // its own.
    if (CTraceLog::GetState() == CTraceLog::kUnknown) {
      CTraceLog::Configure(CProviderConfig::Read()->GetTraceFile());
    }
    if (!CTraceLog::IsOn()) return nullptr;
    return new CEntryTrace(entry, KeyText(key, keyName), flags);
  } catch (...) {
    // A line that cannot be begun is left out; the entry runs all the same.
    return nullptr;
  }
}

void EndEntryTrace(CEntryTrace* trace, SECURITY_STATUS status) noexcept {
  try {
    CTraceLog::Write(std::string("ENTRY ") + trace->m_entry + trace->m_key + " flags " +
                     CTraceLog::Hex(trace->m_flags) + " " + SecurityStatusText(status));
  } catch (...) {
    // The entry has run; only its line is lost.
  }
  delete trace;
}

std::string SecurityStatusText(SECURITY_STATUS status) {
  const std::string value = CTraceLog::Hex(static_cast<uint32_t>(status));
  for (const StatusName& known : kStatuses) {
    if (known.value == status) return std::string(known.name) + " (" + value + ")";
  }
  return value;
}
