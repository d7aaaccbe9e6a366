// This library does not drive a token yet: no PKCS #11 module is loaded, so no token is
// present and no key pair can be found. Every operation answers accordingly instead of
// pretending to work: a lookup finds nothing (NTE_BAD_KEYSET), and what would need a key
// pair or a token is not supported (NTE_NOT_SUPPORTED).
#include "keys/key_operations.h"

namespace key_operations {

SECURITY_STATUS OpenKeyByName(const WCHAR*, DWORD, DWORD, CKspKey**) { return NTE_BAD_KEYSET; }

SECURITY_STATUS GetKeyPairFacts(const CKspKey&, KeyPairFacts*) { return NTE_BAD_KEYSET; }

SECURITY_STATUS GetKeyPropertyInfo(const CKspKey&, const WCHAR*, DWORD, DWORD*, KeyPropertyId*) {
  return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS GetKeyProperty(const CKspKey&, KeyPropertyId, BYTE*, DWORD) {
  return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS SetKeyProperty(CKspKey&, const WCHAR*, const BYTE*, DWORD, DWORD) {
  return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS FinalizeKey(CKspKey&, DWORD) { return NTE_NOT_SUPPORTED; }

SECURITY_STATUS SignHash(CKspKey&, void*, const BYTE*, DWORD, BYTE*, DWORD*, DWORD) {
  return NTE_BAD_KEYSET;
}

SECURITY_STATUS Decrypt(CKspKey&, void*, const BYTE*, DWORD, BYTE*, DWORD*, DWORD) {
  return NTE_BAD_KEYSET;
}

SECURITY_STATUS ExportPublicKey(CKspKey&, BYTE*, DWORD*) { return NTE_BAD_KEYSET; }

}  // namespace key_operations
