// The provider as the CNG router drives it (the key storage function table), linked into
// the test program or loaded from its library by the system's loader, over the software
// token and the PIN-dialog library loaded beside the program. Plain C++ without a test framework, so that fuzz targets
// use it as well as the stress, fault and security suites. Every setup step answers
// false with a message in Error() when it fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/soft_token_setup.h"
#include "cryptoki/pkcs11_types.h"
#include "pindialog/pin_dialog_control.h"
#include "platform/cng.h"
#include "softtoken/control.h"

// A key pair put on a token: one of the fixed test keys of tests/data.
struct SoftKey {
  std::string file = "rsa2048_a";  // .der private key, .crt.der certificate
  std::string name = "key";        // CKA_CONTAINER_NAME; empty: none
  std::string id = "id";
  bool sign = true;
  bool decrypt = true;
  bool withPublicKey = true;
  bool withCertificate = false;    // a certificate object with the same ID and name
};

class CProviderOnSoftToken {
 public:
  static const char kUserPin[];

  // With a path, the provider library there is loaded and unloaded by the system's loader
  // (LoadLibraryW and FreeLibrary, dlopen and dlclose): each Detach unloads it for good,
  // and an Attach that finds it still loaded fails. Without one, the provider linked
  // into the program is used, its token layer made anew once the last provider handle
  // is freed.
  explicit CProviderOnSoftToken(const std::string& providerLibrary = std::string());
  ~CProviderOnSoftToken();
  CProviderOnSoftToken(const CProviderOnSoftToken&) = delete;
  CProviderOnSoftToken& operator=(const CProviderOnSoftToken&) = delete;

  // Loads both modules, empties the token module, makes the dialog headless and names
  // the token module in the configuration the provider reads.
  bool Load();
  // Detaches the provider and drops both modules.
  void Unload();

  bool AddToken(CK_SLOT_ID slot, const char* label = "test token");
  bool ImportKey(CK_SLOT_ID slot, const SoftKey& key, CK_OBJECT_HANDLE* privateKey = nullptr);
  // A certificate object of any value, well formed or not.
  bool ImportCertificate(CK_SLOT_ID slot, const std::string& id, const std::string& name,
                         const std::vector<uint8_t>& value);

  // GetKeyStorageInterface of the provider, loaded first when it is a library. Detach
  // unloads the library; every provider handle must have been freed by then, which tears
  // the token layer down.
  bool Attach();
  void Detach();
  bool Attached() const { return m_attached; }

  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* Table() const { return m_table; }
  const QZR_CONTROL_INTERFACE& Control() const { return *m_control; }
  const DLG_TEST_CONTROL& Dialog() const { return *m_dialog; }
  CK_FUNCTION_LIST* Module() const { return m_functions; }
  const std::string& Error() const { return m_error; }

  // The calls the token module logged since the last ClearLog.
  std::vector<QZR_LOG_ENTRY> Log() const { return LoggedCalls(*m_control); }

 private:
  bool Fail(const std::string& what);

  std::string m_providerLibrary;
  HMODULE m_providerModule = nullptr;
  HMODULE m_tokenModule = nullptr;
  HMODULE m_dialogModule = nullptr;
  const QZR_CONTROL_INTERFACE* m_control = nullptr;
  const DLG_TEST_CONTROL* m_dialog = nullptr;
  CK_FUNCTION_LIST* m_functions = nullptr;
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* m_table = nullptr;
  bool m_attached = false;
  std::string m_error;
};
