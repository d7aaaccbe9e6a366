/*
 * Wraps one provider handle and hands out key objects made on it. Calls go through the library's
 * function table, which is held by reference, so the library must outlive the client. Keys keep a
 * copy of the provider handle and use it to free themselves, so they must be destroyed before the
 * client.
 */
#include "tools/ksptool/ksp_client.h"

#include "platform/utf16.h"
#include "tools/ksptool/ksp_client_key.h"
#include "tools/ksptool/tool_failure.h"

CKspClient::CKspClient(const CKspLibrary& library) : m_table(library.KeyStorage()) {
  NCRYPT_PROV_HANDLE handle = 0;
  CheckStatus("OpenProvider", m_table.OpenProvider(&handle, CKspLibrary::kProviderName, 0));
  // Stored only after success. When CheckStatus throws, the constructor has not finished, so the
  // destructor does not run and FreeProvider is not called.
  m_handle = handle;
}

CKspClient::~CKspClient() { m_table.FreeProvider(m_handle); }

SECURITY_STATUS CKspClient::GetProperty(const WString& name, std::vector<uint8_t>* value) const {
  DWORD size = 0;
  SECURITY_STATUS status = m_table.GetProviderProperty(m_handle, name.c_str(), nullptr, 0, &size, 0);
  if (status != 0) return status;
  std::vector<uint8_t> bytes(size);
  // `size` goes in as the room available and comes back as the bytes written, which the resize
  // below then applies.
  status = m_table.GetProviderProperty(m_handle, name.c_str(), bytes.data(), size, &size, 0);
  if (status != 0) return status;
  bytes.resize(size);
  // The swap comes last, so *value is unchanged when either call fails.
  value->swap(bytes);
  return 0;
}

SECURITY_STATUS CKspClient::SetProperty(const WString& name, const std::vector<uint8_t>& value) const {
  return m_table.SetProviderProperty(m_handle, name.c_str(), const_cast<PBYTE>(value.data()),
                                     static_cast<DWORD>(value.size()), 0);
}

std::vector<AlgorithmEntry> CKspClient::EnumAlgorithms(DWORD operationClasses) const {
  DWORD count = 0;
  NCryptAlgorithmName* list = nullptr;
  CheckStatus("EnumAlgorithms", m_table.EnumAlgorithms(m_handle, operationClasses, &count, &list, 0));
  std::vector<AlgorithmEntry> entries;
  for (DWORD i = 0; i < count && list; ++i) {
    // The name is converted into an owned string here, because pszName must not be used once the
    // list is freed below.
    entries.push_back({qzr_text::Utf16ToUtf8(list[i].pszName), list[i].dwClass, list[i].dwAlgOperations,
                       list[i].dwFlags});
  }
  m_table.FreeBuffer(list);
  return entries;
}

std::vector<KeyNameEntry> CKspClient::EnumKeys(const WCHAR* scope) const {
  std::vector<KeyNameEntry> keys;
  // Null starts the enumeration; the provider keeps its position here between calls, so the same
  // variable must be passed each time.
  PVOID state = nullptr;
  for (;;) {
    NCryptKeyName* name = nullptr;
    const SECURITY_STATUS status = m_table.EnumKeys(m_handle, scope, &name, &state, 0);
    // The normal end of the list, and the whole result when there are no keys: an empty vector,
    // not a failure.
    if (status == NTE_NO_MORE_ITEMS) break;
    if (status != 0) {
      // FailWithStatus does not come back, so the state has to be released before it.
      m_table.FreeBuffer(state);
      FailWithStatus("EnumKeys", static_cast<uint32_t>(status));
    }
    keys.push_back(KeyNameEntry{name->pszName, name->dwLegacyKeySpec});
    m_table.FreeBuffer(name);
  }
  m_table.FreeBuffer(state);
  return keys;
}

SECURITY_STATUS CKspClient::TryOpenKey(const WString& name, DWORD flags,
                                       std::unique_ptr<CKspClientKey>* key) const {
  NCRYPT_KEY_HANDLE handle = 0;
  const SECURITY_STATUS status = m_table.OpenKey(m_handle, &handle, name.c_str(), 0, flags);
  // The new object takes over the handle and will free it; on failure *key is left alone.
  if (status == 0) key->reset(new CKspClientKey(*this, handle, name));
  return status;
}

std::unique_ptr<CKspClientKey> CKspClient::OpenKey(const WString& name, DWORD flags) const {
  std::unique_ptr<CKspClientKey> key;
  CheckStatus("opening the key \"" + qzr_text::Utf16ToUtf8(name) + "\"", TryOpenKey(name, flags, &key));
  return key;
}

std::unique_ptr<CKspClientKey> CKspClient::CreatePersistedKey(const WString& name,
                                                              const WCHAR* algorithm,
                                                              DWORD flags) const {
  NCRYPT_KEY_HANDLE handle = 0;
  CheckStatus("CreatePersistedKey of \"" + qzr_text::Utf16ToUtf8(name) + "\"",
              m_table.CreatePersistedKey(m_handle, &handle, algorithm, name.c_str(), 0, flags));
  // The caller sets properties on this object and then calls Finalize; the key cannot be used for
  // signing or decryption before that.
  return std::unique_ptr<CKspClientKey>(new CKspClientKey(*this, handle, name));
}
