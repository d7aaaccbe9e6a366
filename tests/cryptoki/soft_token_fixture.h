// Token-facing tests: the provider runs as the CNG router drives it (DllMain, the key
// storage function table) on the software token, which the tests set up through its
// control interface and whose call log they read.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/soft_token_setup.h"
#include "cryptoki/pkcs11_types.h"
#include "platform/cng.h"
#include "platform/win32.h"
#include "softtoken/control.h"

// The fixed RSA keys of tests/data: 0 and 1 of 2048 bits, 2 of 1024 bits, 3 of 2047 bits.
struct TestKeyFile {
  std::string name;  // "rsa2048_a": the private key in .der, the certificate in .crt.der
  uint32_t bits;
};
const TestKeyFile& TestRsaKey(int index);

// Key 0 of the fixed keys unless its file says otherwise (TestRsaKey(n).name).
using KeyImport = RsaKeyImport;

class SoftTokenTest : public ::testing::Test {
 protected:
  static const WCHAR kModuleName[];

  void SetUp() override;
  void TearDown() override;

  // The scrambled "Provider" value of the default CSP, as the provider reads it.
  static void ConfigureModule(const WString& fileName);

  // Process detach (the whole provider torn down), then attach again.
  void RestartProvider();
  void DetachProvider();
  void AttachProvider();

  // The test's own hold on the module: dropped, only the provider keeps it loaded;
  // taken again, a module that was unloaded in between comes back empty.
  void DropModule();
  void TakeModule();

  const QZR_CONTROL_INTERFACE& Control() const { return *m_control; }
  // The module's own function list, for checks made beside the provider.
  CK_FUNCTION_LIST* Module() const { return m_functions; }

  void AddSlot(CK_SLOT_ID slot);
  void AddToken(CK_SLOT_ID slot);
  // A new token in a slot that is there already.
  void InitToken(CK_SLOT_ID slot);
  CK_OBJECT_HANDLE ImportKey(CK_SLOT_ID slot, const KeyImport& keyImport,
                             CK_OBJECT_HANDLE* publicKey = nullptr);
  // A certificate object; a null name leaves CKA_CONTAINER_NAME out.
  CK_OBJECT_HANDLE ImportCertificate(CK_SLOT_ID slot, const std::string& id,
                                     const char* containerName,
                                     const std::string& value = "certificate");

  std::vector<QZR_LOG_ENTRY> Log() const;
  std::vector<QZR_LOG_ENTRY> Calls(const char* function) const;
  size_t CountCalls(const char* function) const { return Calls(function).size(); }
  // Position in the log of the first call of that function at or after `from`; npos
  // when there is none.
  size_t IndexOf(const char* function, size_t from = 0) const;

  // The provider through its function table.
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* Table() const { return m_table; }
  NCRYPT_PROV_HANDLE Provider() const { return m_provider; }
  SECURITY_STATUS OpenKey(const WString& name, NCRYPT_KEY_HANDLE* key, DWORD flags = 0);
  SECURITY_STATUS FreeKey(NCRYPT_KEY_HANDLE key);
  SECURITY_STATUS GetDwordProperty(NCRYPT_KEY_HANDLE key, const WString& name, DWORD* value);

  // Polls until the condition holds; false after `timeoutMs`. For what the slot
  // monitor does on its own thread.
  static bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 10000);
  static void Sleep(DWORD milliseconds);

 private:
  HMODULE m_module = nullptr;
  const QZR_CONTROL_INTERFACE* m_control = nullptr;
  CK_FUNCTION_LIST* m_functions = nullptr;
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* m_table = nullptr;
  NCRYPT_PROV_HANDLE m_provider = 0;
  bool m_attached = false;
};

// The suites' short name for WideText (tests/common/soft_token_setup.h).
inline WString Wide(const char* text) { return WideText(text); }
// The value of one attribute of a logged template; false when the template lacks it.
bool FindLoggedAttribute(const QZR_LOG_ENTRY& entry, CK_ATTRIBUTE_TYPE type,
                         std::string* value);
