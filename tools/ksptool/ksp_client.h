// An open provider handle, driven through the key storage function table the way the
// CNG router passes calls: OpenProvider first, size queries before every variable-size
// value, FreeBuffer for what the provider allocates, FreeProvider at the end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/cng.h"
#include "tools/ksptool/ksp_library.h"

class CKspClientKey;

// One key of EnumKeys.
struct KeyNameEntry {
  WString name;
  DWORD legacyKeySpec;
};

struct AlgorithmEntry {
  std::string name;
  DWORD algorithmClass;
  DWORD operations;
  DWORD flags;
};

class CKspClient {
 public:
  // OpenProvider; a failure status ends the command.
  explicit CKspClient(const CKspLibrary& library);
  ~CKspClient();
  CKspClient(const CKspClient&) = delete;
  CKspClient& operator=(const CKspClient&) = delete;

  const NCRYPT_KEY_STORAGE_FUNCTION_TABLE& Table() const { return m_table; }
  NCRYPT_PROV_HANDLE Handle() const { return m_handle; }

  // The size query, then the value; the status of whichever call failed.
  SECURITY_STATUS GetProperty(const WString& name, std::vector<uint8_t>* value) const;
  SECURITY_STATUS SetProperty(const WString& name, const std::vector<uint8_t>& value) const;

  // The list is copied out and the provider's block given back with FreeBuffer.
  std::vector<AlgorithmEntry> EnumAlgorithms(DWORD operationClasses) const;

  // Every key the provider lists (scope null: every token): the records are copied out
  // and each, and the enumeration state, given back with FreeBuffer.
  std::vector<KeyNameEntry> EnumKeys(const WCHAR* scope) const;

  // The status of OpenKey; on success *key holds the handle.
  SECURITY_STATUS TryOpenKey(const WString& name, DWORD flags,
                             std::unique_ptr<CKspClientKey>* key) const;
  // As TryOpenKey, a failure ending the command.
  std::unique_ptr<CKspClientKey> OpenKey(const WString& name, DWORD flags) const;
  // CreatePersistedKey for a key of that CNG algorithm ("RSA", "ECDSA_P256", ...); the
  // handle is not finalized yet.
  std::unique_ptr<CKspClientKey> CreatePersistedKey(const WString& name, const WCHAR* algorithm,
                                                    DWORD flags) const;

 private:
  const NCRYPT_KEY_STORAGE_FUNCTION_TABLE& m_table;
  NCRYPT_PROV_HANDLE m_handle = 0;
};
