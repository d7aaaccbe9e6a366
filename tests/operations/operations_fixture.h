// The key operations as a CNG client reaches them: through the function table, on the
// software token, with every result checked by the independent RSA implementation.
#pragma once

#include <string>

#include "soft_token_fixture.h"
#include "tests/operations/rsa_check.h"

class KeyOperationsTest : public SoftTokenTest {
 protected:
  static const char kPin[];  // the user PIN of the fixture's tokens

  // The PIN dialog answers only from its script, and nothing is left of earlier tests.
  void SetUp() override;
  void TearDown() override;
  // The next prompt gets this PIN.
  void QueuePin(const char* pin = kPin);
  void QueueCancel();
  size_t PromptCount();

  SECURITY_STATUS SetDword(NCRYPT_KEY_HANDLE key, const WCHAR* property, DWORD value);

  // A token with a PIN pad logs in without a prompt, so the operations run where a
  // typed PIN cannot travel (Wine lacks CredProtectA). Typed-PIN tests use AddToken.
  void AddPinPadToken(CK_SLOT_ID slot);
  void InitPinPadToken(CK_SLOT_ID slot);
  // A present PIN-pad token in slot 1 holding rsa2048_a as "key" (with its public key
  // object); with typedPin, a token whose PIN is typed into the PIN dialog.
  void SetUpOneKey(const KeyImport& keyImport = KeyImport(), bool typedPin = false);

  // Opened, or 0 after a failed expectation.
  NCRYPT_KEY_HANDLE Open(const WString& name, DWORD flags = 0);

  // The blob of a size query followed by an export into exactly that room; empty when
  // either failed.
  Bytes Export(NCRYPT_KEY_HANDLE key, const WCHAR* blobType = QZR_W("RSAPUBLICBLOB"));
  RsaPublicKey ExportedKey(NCRYPT_KEY_HANDLE key);
  SECURITY_STATUS ExportStatus(NCRYPT_KEY_HANDLE key, BYTE* output, DWORD room, DWORD* result,
                               const WCHAR* blobType = QZR_W("RSAPUBLICBLOB"));

  // One SignHash or Decrypt call: the output keeps the caller's room, filled with 0xEE
  // where nothing was written; result holds what the call reported.
  struct Outcome {
    SECURITY_STATUS status;
    DWORD result;
    Bytes output;
    Bytes Written() const { return Bytes(output.begin(), output.begin() + result); }
  };
  Outcome Sign(NCRYPT_KEY_HANDLE key, void* paddingInfo, const Bytes& hash, DWORD flags,
               DWORD room = 256);
  Outcome Decrypt(NCRYPT_KEY_HANDLE key, void* paddingInfo, const Bytes& input, DWORD flags,
                  DWORD room = 256);

  // The latest logged call of a function.
  QZR_LOG_ENTRY LastCall(const char* function);
};

// Fixed bytes standing in for a hash or a message; another seed, other bytes.
Bytes TestBytes(size_t length, uint8_t seed = 1);

