// The entry functions of the key storage function table. Each checks its arguments in
// the fixed order of its row, answers the first failure, and hands the rest to the
// provider object or the key side. None lets an exception out.
#pragma once

#include "platform/cng.h"

namespace ksp_entries {

// These are the functions the router reaches through kKeyStorageTable, which
// GetKeyStorageInterface hands out. A client starts with OpenProvider and passes the resulting
// handle to the provider and key entries; OpenKey or CreatePersistedKey then supplies the key
// handle that the key operations take, until FreeKey. Entries with their own full signature go
// into the table without a cast, so the compiler checks them against the member types, while the
// shared stubs are cast and lose that check.
SECURITY_STATUS WINAPI OpenProvider(NCRYPT_PROV_HANDLE* phProvider, LPCWSTR pszProviderName,
                                    DWORD dwFlags);
// Property getters report the whole size even when the buffer is too small: for a four-byte
// property, cbOutput 2 gives NTE_BUFFER_TOO_SMALL with *pcbResult 4, and a null pbOutput gives
// success with 4.
SECURITY_STATUS WINAPI GetProviderProperty(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszProperty,
                                           PBYTE pbOutput, DWORD cbOutput, DWORD* pcbResult,
                                           DWORD dwFlags);
// The provider object accepts only "Use Context" and counts whole characters: 8 bytes holding
// "abc" and its zero are kept as four characters, so a later get reports 10 bytes.
SECURITY_STATUS WINAPI SetProviderProperty(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszProperty,
                                           PBYTE pbInput, DWORD cbInput, DWORD dwFlags);
SECURITY_STATUS WINAPI FreeProvider(NCRYPT_PROV_HANDLE hProvider);
SECURITY_STATUS WINAPI FreeBuffer(PVOID pvInput);
// For the provider object dwAlgClass is a mask of operations, 0 meaning no filter. Asymmetric
// encryption alone lists just RSA; a mask with neither that nor signature gets NTE_NOT_SUPPORTED.
SECURITY_STATUS WINAPI EnumAlgorithms(NCRYPT_PROV_HANDLE hProvider, DWORD dwAlgClass,
                                      DWORD* pdwAlgCount, NCryptAlgorithmName** ppAlgList,
                                      DWORD dwFlags);
SECURITY_STATUS WINAPI IsAlgSupported(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszAlgId,
                                      DWORD dwFlags);
SECURITY_STATUS WINAPI EnumKeys(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszScope,
                                NCryptKeyName** ppKeyName, PVOID* ppEnumState, DWORD dwFlags);

SECURITY_STATUS WINAPI OpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey,
                               LPCWSTR pszKeyName, DWORD dwLegacyKeySpec, DWORD dwFlags);
// The provider object only builds the handle object here; the key itself is generated in
// FinalizeKey.
SECURITY_STATUS WINAPI CreatePersistedKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey,
                                          LPCWSTR pszAlgId, LPCWSTR pszKeyName,
                                          DWORD dwLegacyKeySpec, DWORD dwFlags);
SECURITY_STATUS WINAPI GetKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                      LPCWSTR pszProperty, PBYTE pbOutput, DWORD cbOutput,
                                      DWORD* pcbResult, DWORD dwFlags);
SECURITY_STATUS WINAPI SetKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                      LPCWSTR pszProperty, PBYTE pbInput, DWORD cbInput,
                                      DWORD dwFlags);
SECURITY_STATUS WINAPI FinalizeKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                   DWORD dwFlags);
SECURITY_STATUS WINAPI DeleteKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                 DWORD dwFlags);
SECURITY_STATUS WINAPI FreeKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey);
SECURITY_STATUS WINAPI Decrypt(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, PBYTE pbInput,
                               DWORD cbInput, void* pPaddingInfo, PBYTE pbOutput, DWORD cbOutput,
                               DWORD* pcbResult, DWORD dwFlags);
SECURITY_STATUS WINAPI ExportKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                 NCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                                 NCryptBufferDesc* pParameterList, PBYTE pbOutput, DWORD cbOutput,
                                 DWORD* pcbResult, DWORD dwFlags);
SECURITY_STATUS WINAPI SignHash(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                void* pPaddingInfo, PBYTE pbHashValue, DWORD cbHashValue,
                                PBYTE pbSignature, DWORD cbSignature, DWORD* pcbResult,
                                DWORD dwFlags);

// The members the provider does not serve. Members of equal arity share one stub, which
// looks at none of its arguments; the entry's name is the stub's only parameter, for the
// trace.
SECURITY_STATUS NotServed(const char* entry);

// Entry must name an array with static storage, since a string literal cannot be a template
// argument. The parameter count matters on 32-bit stdcall, where the callee pops its arguments:
// three words are 12 bytes, and a wrong count would unbalance the caller's stack.
template <const char* Entry>
SECURITY_STATUS WINAPI NotSupported3(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
  return NotServed(Entry);
}
template <const char* Entry>
SECURITY_STATUS WINAPI NotSupported5(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
  return NotServed(Entry);
}
template <const char* Entry>
SECURITY_STATUS WINAPI NotSupported8(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR,
                                     ULONG_PTR, ULONG_PTR, ULONG_PTR) {
  return NotServed(Entry);
}
// Nine parameters fit none of the shared stubs, so this member is declared with its real
// signature.
SECURITY_STATUS WINAPI Encrypt(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, PBYTE pbInput,
                               DWORD cbInput, void* pPaddingInfo, PBYTE pbOutput, DWORD cbOutput,
                               DWORD* pcbResult, DWORD dwFlags);
SECURITY_STATUS WINAPI PromptUser(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                  LPCWSTR pszOperation, DWORD dwFlags);
SECURITY_STATUS WINAPI FreeSecret(NCRYPT_PROV_HANDLE hProvider, NCRYPT_SECRET_HANDLE hSharedSecret);

}  // namespace ksp_entries
