// The provider library as the CNG router holds it: loaded by path, its key storage
// function table taken from GetKeyStorageInterface, its hash table from
// GetHashInterface, its registration entries. Nothing else of the library is called.
#pragma once

#include <string>

#include "platform/cng.h"

class CKspLibrary {
 public:
  // The name the router passes; the provider registers itself under it.
  static const WCHAR kProviderName[];

  // The default library: the one beside ksptool.
  static std::string DefaultPath();

  // Fails (kExitLibrary) when the file cannot be loaded or lacks GetKeyStorageInterface.
  explicit CKspLibrary(const std::string& path);
  ~CKspLibrary();
  CKspLibrary(const CKspLibrary&) = delete;
  CKspLibrary& operator=(const CKspLibrary&) = delete;

  const NCRYPT_KEY_STORAGE_FUNCTION_TABLE& KeyStorage() const { return *m_keyStorage; }
  // Fails (kExitLibrary) when the library has no hash interface for that algorithm.
  const BCRYPT_HASH_FUNCTION_TABLE& HashInterface(const WString& algorithm) const;
  HRESULT Register() const;
  HRESULT Unregister() const;

  // The file the system actually loaded.
  std::string LoadedPath() const;

 private:
  FARPROC Entry(const char* name) const;

  std::string m_path;
  HMODULE m_module = nullptr;
  const NCRYPT_KEY_STORAGE_FUNCTION_TABLE* m_keyStorage = nullptr;
};
