// The table entries that work on the provider object alone.
#include <new>

#include "encoding/ec_curve.h"
#include "encoding/wide_text.h"
#include "keys/key_enumeration.h"
#include "provider/entry_trace.h"
#include "provider/handle_checks.h"
#include "provider/key_storage_entries.h"
#include "provider/property_protocol.h"

namespace ksp_entries {

// The handle is the address of a heap object made here; the caller owns it until FreeProvider. The
// store comes after the constructor, so on a refusal or an exception *phProvider keeps what it
// held.
SECURITY_STATUS WINAPI OpenProvider(NCRYPT_PROV_HANDLE* phProvider, LPCWSTR pszProviderName,
                                    DWORD dwFlags) {
  return TracedEntry("OpenProvider", 0, nullptr, dwFlags, [&]() -> SECURITY_STATUS {
    if (phProvider == nullptr || pszProviderName == nullptr) return NTE_INVALID_PARAMETER;
    CKspProvider* provider = new CKspProvider(pszProviderName, dwFlags);
    *phProvider = reinterpret_cast<NCRYPT_PROV_HANDLE>(provider);
    return ERROR_SUCCESS;
  });
}

SECURITY_STATUS WINAPI GetProviderProperty(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszProperty,
                                           PBYTE pbOutput, DWORD cbOutput, DWORD* pcbResult,
                                           DWORD dwFlags) {
  return TracedEntry("GetProviderProperty", 0, nullptr, dwFlags, [&]() -> SECURITY_STATUS {
    // Zeroed even before the handle is judged, so a caller that overlooks a refusal finds a size
    // of zero and not what the variable held before.
    if (pcbResult != nullptr) *pcbResult = 0;
    CKspProvider* provider = ProviderFromHandle(hProvider);
    if (provider == nullptr) return NTE_INVALID_HANDLE;
    // The null test above protects only the write; a null pcbResult is still refused here. The
    // name is tested for null before IsLongerThan reads it.
    if (pszProperty == nullptr || pcbResult == nullptr ||
        IsLongerThan(pszProperty, kMaxPropertyNameLength)) {
      return NTE_INVALID_PARAMETER;
    }
    // The work is split in two: the first callback turns the name into a size and a Property
    // value, the second writes the bytes for that value. The name is looked up in the first alone.
    return RunPropertyProtocol<CKspProvider::Property>(
        pbOutput, cbOutput, pcbResult,
        [&](DWORD* size, CKspProvider::Property* which) {
          return provider->GetPropertyInfo(pszProperty, size, which);
        },
        [&](CKspProvider::Property which, BYTE* output, DWORD size) {
          return provider->GetProperty(which, output, size);
        });
  });
}

SECURITY_STATUS WINAPI SetProviderProperty(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszProperty,
                                           PBYTE pbInput, DWORD cbInput, DWORD dwFlags) {
  return TracedEntry("SetProviderProperty", 0, nullptr, dwFlags, [&]() -> SECURITY_STATUS {
    CKspProvider* provider = ProviderFromHandle(hProvider);
    if (provider == nullptr) return NTE_INVALID_HANDLE;
    // A null input is refused even with a length of zero. The length and the flags are not judged
    // here; SetProperty receives them as given.
    if (pszProperty == nullptr || IsLongerThan(pszProperty, kMaxPropertyNameLength) ||
        pbInput == nullptr) {
      return NTE_INVALID_PARAMETER;
    }
    return provider->SetProperty(pszProperty, pbInput, cbInput, dwFlags);
  });
}

SECURITY_STATUS WINAPI FreeProvider(NCRYPT_PROV_HANDLE hProvider) {
  return TracedEntry("FreeProvider", 0, nullptr, 0, [&]() -> SECURITY_STATUS {
    // Where other entries look the handle up with ProviderFromHandle, this one takes the object
    // over through WithdrawProvider; a null answer ends the call before the delete.
    CKspProvider* provider = WithdrawProvider(hProvider);
    if (provider == nullptr) return NTE_INVALID_HANDLE;
    delete provider;
    return ERROR_SUCCESS;
  });
}

SECURITY_STATUS WINAPI FreeBuffer(PVOID pvInput) {
  // The block goes back to the process heap, so a buffer meant to be freed here has to be
  // allocated from that heap.
  return TracedEntry("FreeBuffer", 0, nullptr, 0, [&]() -> SECURITY_STATUS {
    // Whatever HeapFree answers: the caller has nothing left to do with the block.
    HeapFree(GetProcessHeap(), 0, pvInput);
    return ERROR_SUCCESS;
  });
}

SECURITY_STATUS WINAPI EnumAlgorithms(NCRYPT_PROV_HANDLE hProvider, DWORD dwAlgClass,
                                      DWORD* pdwAlgCount, NCryptAlgorithmName** ppAlgList,
                                      DWORD dwFlags) {
  return TracedEntry("EnumAlgorithms", 0, nullptr, dwFlags, [&]() -> SECURITY_STATUS {
    CKspProvider* provider = ProviderFromHandle(hProvider);
    if (provider == nullptr) return NTE_INVALID_HANDLE;
    if (pdwAlgCount == nullptr || ppAlgList == nullptr) return NTE_INVALID_PARAMETER;
    // Any bit besides NCRYPT_SILENT_FLAG (0x40) is refused: 0x40 leaves 0 after the mask, 0x41
    // leaves 1. The flag itself is not passed on.
    if (dwFlags & ~static_cast<DWORD>(NCRYPT_SILENT_FLAG)) return NTE_BAD_FLAGS;
    return provider->EnumAlgorithms(dwAlgClass, pdwAlgCount, ppAlgList);
  });
}

// RSA and ECDSA on the three curves are the algorithms the tokens' keys have; the flags
// change nothing about that.
SECURITY_STATUS WINAPI IsAlgSupported(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszAlgId,
                                      DWORD dwFlags) {
  return TracedEntry("IsAlgSupported", 0, nullptr, dwFlags, [&]() -> SECURITY_STATUS {
    if (ProviderFromHandle(hProvider) == nullptr) return NTE_INVALID_HANDLE;
    if (pszAlgId == nullptr) return NTE_INVALID_PARAMETER;
    const bool known = SameText(pszAlgId, QZR_W("RSA")) || FindEcCurveByAlgorithmName(pszAlgId);
    return known ? ERROR_SUCCESS : NTE_NOT_SUPPORTED;
  });
}

// Machine keys and user keys are the same keys here: both live on the tokens.
SECURITY_STATUS WINAPI EnumKeys(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszScope,
                                NCryptKeyName** ppKeyName, PVOID* ppEnumState, DWORD dwFlags) {
  return TracedEntry("EnumKeys", 0, nullptr, dwFlags, [&]() -> SECURITY_STATUS {
    if (ProviderFromHandle(hProvider) == nullptr) return NTE_INVALID_HANDLE;
    if (ppKeyName == nullptr || ppEnumState == nullptr) return NTE_INVALID_PARAMETER;
    // The machine flag is accepted and then dropped, as is the silent flag: the call below takes
    // no flags. The scope goes on unchecked, null included.
    if (dwFlags & ~static_cast<DWORD>(NCRYPT_SILENT_FLAG | NCRYPT_MACHINE_KEY_FLAG)) {
      return NTE_BAD_FLAGS;
    }
    return key_operations::EnumKeys(pszScope, ppKeyName, ppEnumState);
  });
}

}  // namespace ksp_entries
