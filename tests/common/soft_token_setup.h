// The software token's set-up as every fixture over it makes it, through the module's
// control interface and the configuration the provider reads. Plain C++ without a test
// framework: each step answers the module's result or false, and the fixture says what
// failed in its own way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cryptoki/pkcs11_types.h"
#include "platform/win32.h"
#include "softtoken/control.h"

// ASCII text as a wide string.
WString WideText(const std::string& text);

// A file of tests/data, whole; empty when it is missing.
std::vector<uint8_t> ReadTestData(const std::string& name);

// The module's control interface and function list, looked up in the loaded module.
bool GetTokenModuleInterfaces(HMODULE module, const QZR_CONTROL_INTERFACE** control,
                              CK_FUNCTION_LIST** functions);

// Names the module (its file name, scrambled as the "Provider" value) in the configuration
// the provider reads, without the product settings a test may have left; the second takes
// the name away again.
bool NameTokenModule(const WString& fileName);
void ForgetTokenModule();

// A slot of that reader with a fresh token in it: label, user PIN and settings as given.
struct TestToken {
  const char* reader = "test reader";
  const char* label = "test token";
  const char* userPin = "1234";  // null: none set (a PIN pad's)
  CK_FLAGS flags = 0;
  CK_ULONG maxPinRetries = 0;  // 0: the module's own
};
CK_RV AddTestToken(const QZR_CONTROL_INTERFACE& control, CK_SLOT_ID slot,
                   const TestToken& token);
// A fresh token in a slot that is there already.
CK_RV InitTestToken(const QZR_CONTROL_INTERFACE& control, CK_SLOT_ID slot,
                    const TestToken& token);

// One of the fixed RSA keys of tests/data (FILE.der), imported as a key pair.
struct RsaKeyImport {
  std::string file = "rsa2048_a";
  std::string id = "id";
  const char* containerName = "key";  // null: no CKA_CONTAINER_NAME
  bool listed = true;
  bool sign = true;
  bool decrypt = true;
  bool withPublicKey = true;
  std::vector<CK_ATTRIBUTE> privateAttributes;
  std::vector<CK_ATTRIBUTE> publicAttributes;
};
// CKR_GENERAL_ERROR, without a call to the module, when the key file is missing.
CK_RV ImportTestRsaKey(const QZR_CONTROL_INTERFACE& control, CK_SLOT_ID slot,
                       const RsaKeyImport& key, CK_OBJECT_HANDLE* privateKey,
                       CK_OBJECT_HANDLE* publicKey);

// An X.509 certificate object of any value; a null name leaves CKA_CONTAINER_NAME out.
CK_RV ImportTestCertificate(const QZR_CONTROL_INTERFACE& control, CK_SLOT_ID slot,
                            const std::string& id, const char* containerName,
                            const std::vector<uint8_t>& value, CK_OBJECT_HANDLE* object);

// The calls the module logged since the last ClearLog, oldest first.
std::vector<QZR_LOG_ENTRY> LoggedCalls(const QZR_CONTROL_INTERFACE& control);
