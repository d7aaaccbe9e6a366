// The key operations as a CNG client reaches them: through the function table, on the
// software token, with every result checked by the independent RSA implementation.
#pragma once

#include <string>

#include "soft_token_fixture.h"
#include "tests/operations/rsa_check.h"

class KeyOperationsTest : public SoftTokenTest {
 protected:
  // A present token in slot 1 holding rsa2048_a as "key" (with its public key object).
  void SetUpOneKey(const KeyImport& keyImport = KeyImport());

  // Opened, or 0 after a failed expectation.
  NCRYPT_KEY_HANDLE Open(const WString& name, DWORD flags = 0);

  // The blob of a size query followed by an export into exactly that room; empty when
  // either failed.
  Bytes Export(NCRYPT_KEY_HANDLE key, const WCHAR* blobType = QZR_W("RSAPUBLICBLOB"));
  RsaPublicKey ExportedKey(NCRYPT_KEY_HANDLE key);
  SECURITY_STATUS ExportStatus(NCRYPT_KEY_HANDLE key, BYTE* output, DWORD room, DWORD* result,
                               const WCHAR* blobType = QZR_W("RSAPUBLICBLOB"));
};
