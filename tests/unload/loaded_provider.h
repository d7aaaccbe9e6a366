// The provider as a CNG client meets it: loaded by the system's loader from the build
// (LoadLibraryW and FreeLibrary, dlopen and dlclose on Linux), driven through the key
// storage table of its export, over the software token loaded beside it. Plain C++, for
// the test suite and the client program it runs as a separate process alike. Every step
// answers false with a message in Error() when it fails.
#pragma once

#include <string>
#include <vector>

#include "cryptoki/pkcs11_types.h"
#include "platform/cng.h"
#include "softtoken/control.h"

class CLoadedProvider {
 public:
  static const char kKeyName[];

  CLoadedProvider() = default;
  ~CLoadedProvider();
  CLoadedProvider(const CLoadedProvider&) = delete;
  CLoadedProvider& operator=(const CLoadedProvider&) = delete;

  // The software token, emptied, with one PIN-pad token in slot 1 holding the key
  // kKeyName; the configuration names `moduleName` (bare or a path).
  bool PrepareToken(const WString& moduleName = QZR_W("qzrpkcs1.dll"));
  // The provider library at `path` (the build's by default), and its table.
  bool Load(const WString& path = WString());
  // FreeLibrary of the provider, whatever is still open.
  void Unload();
  // Whether the loader still has the provider library mapped.
  bool IsLoaded() const;

  bool OpenProvider(NCRYPT_PROV_HANDLE* provider);
  bool OpenKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE* key);
  // A PKCS #1 signature of a SHA-256 sized hash: the token's session is logged in.
  bool Sign(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key);

  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* Table() const { return m_table; }
  const QZR_CONTROL_INTERFACE& Control() const { return *m_control; }
  const std::string& Error() const { return m_error; }
  // Names of the calls the token logged (as they returned), since the last ClearLog.
  std::vector<std::string> LoggedCalls() const;

  static WString BuiltProviderPath();
  // Lines of a text file; empty when it is missing.
  static std::vector<std::string> ReadLines(const std::string& path);

 private:
  bool Fail(const std::string& what);

  HMODULE m_token = nullptr;
  const QZR_CONTROL_INTERFACE* m_control = nullptr;
  HMODULE m_provider = nullptr;
  WString m_providerPath;
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* m_table = nullptr;
  std::string m_error;
};
