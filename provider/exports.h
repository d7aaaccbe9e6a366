// The five functions the library exports, under their undecorated names on both
// platforms (the .def file on Windows, default visibility and a version script on Linux).
#pragma once

#include "platform/cng.h"

extern "C" {

QZR_EXPORT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

QZR_EXPORT NTSTATUS WINAPI GetKeyStorageInterface(LPCWSTR providerName,
                                                  NCRYPT_KEY_STORAGE_FUNCTION_TABLE** table,
                                                  DWORD flags);

QZR_EXPORT NTSTATUS WINAPI GetHashInterface(LPCWSTR providerName, LPCWSTR algorithmName,
                                            BCRYPT_HASH_FUNCTION_TABLE** table, ULONG flags);

QZR_EXPORT HRESULT WINAPI DllRegisterServer();
QZR_EXPORT HRESULT WINAPI DllUnregisterServer();

}  // extern "C"
