// The key properties of a key handle: the table that GetKeyProperty reads, and what
// SetKeyProperty stores on the handle or, for a certificate, on the token.
#pragma once

#include <cstdint>

#include "keys/ksp_key.h"
#include "platform/cng.h"

enum class KeyProperty : uint32_t {
  kAlgorithmName = 1,
  kAlgorithmGroup,
  kBlockLength,
  kExportPolicy,
  kKeyUsage,
  kKeyType,
  kLength,
  kLengths,
  kName,
  kUniqueName,
  kUiPolicy,
  kSmartCardReader,
  kCertificate,
};

// The property's size in bytes; NTE_NOT_SUPPORTED for a name outside the table.
SECURITY_STATUS LookUpKeyProperty(const CKspKey& key, const WCHAR* name, KeyProperty* which,
                                  DWORD* size);
// Writes exactly `size` bytes, the size the lookup gave.
SECURITY_STATUS ReadKeyProperty(const CKspKey& key, KeyProperty which, BYTE* output,
                                DWORD size);
// The NCRYPT_SUPPORTED_LENGTHS of the key: once finalized, the token's RSA limits for an RSA
// key, its curve's size alone for an EC key.
SECURITY_STATUS GetKeyLengths(const CKspKey& key, BYTE* output);
SECURITY_STATUS WriteKeyProperty(CKspKey& key, const WCHAR* name, const BYTE* input,
                                 DWORD inputSize);
