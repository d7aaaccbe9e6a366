// The five functions the library exports, under their undecorated names on both
// platforms (the .def file on Windows, default visibility and a version script on Linux);
// DllMain and GetHashInterface are declared beside their definitions, in the layers below.
#pragma once

#include "hash/md0_hash_provider.h"
#include "platform/cng.h"
#include "platform/dll_entry_point.h"

extern "C" {

QZR_EXPORT NTSTATUS WINAPI GetKeyStorageInterface(LPCWSTR providerName,
                                                  NCRYPT_KEY_STORAGE_FUNCTION_TABLE** table,
                                                  DWORD flags);

QZR_EXPORT HRESULT WINAPI DllRegisterServer();
QZR_EXPORT HRESULT WINAPI DllUnregisterServer();

}  // extern "C"
