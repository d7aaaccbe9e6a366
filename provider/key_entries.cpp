// The table entries that work on key handles. The checks are made here in their fixed
// order; what needs the key pair on its token is asked of the key side.
#include "encoding/ec_curve.h"
#include "encoding/wide_text.h"
#include "keys/key_operations.h"
#include "operations/key_pair_operations.h"
#include "provider/entry_trace.h"
#include "provider/handle_checks.h"
#include "provider/key_storage_entries.h"
#include "provider/property_protocol.h"

namespace ksp_entries {
namespace {

// In each of these masks, a flag left out makes its entry answer NTE_BAD_FLAGS before the key side
// is asked for anything.
const DWORD kCreateFlags = NCRYPT_SILENT_FLAG | NCRYPT_OVERWRITE_KEY_FLAG;
const DWORD kFinalizeFlags =
    NCRYPT_NO_KEY_VALIDATION | NCRYPT_SILENT_FLAG | NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG;
// Shared by Decrypt and SignHash. The mask only keeps out foreign bits; whether the padding flags
// given fit together or suit the key is not checked in this file.
const DWORD kPaddingAndSilentFlags = NCRYPT_NO_PADDING_FLAG | NCRYPT_PAD_PKCS1_FLAG |
                                     NCRYPT_PAD_OAEP_FLAG | NCRYPT_PAD_PSS_FLAG |
                                     NCRYPT_SILENT_FLAG;
// The legacy flag is let through the mask so that ExportKey can answer it with NTE_NOT_SUPPORTED
// instead of NTE_BAD_FLAGS.
const DWORD kExportFlags = NCRYPT_SILENT_FLAG | NCRYPT_EXPORT_LEGACY_FLAG;

struct PublicBlobType {
  const WCHAR* name;
  key_operations::PublicBlob blob;
};
const PublicBlobType kPublicBlobTypes[] = {
    {QZR_W("PUBLICBLOB"), key_operations::PublicBlob::kOwn},
    {QZR_W("RSAPUBLICBLOB"), key_operations::PublicBlob::kRsa},
    {QZR_W("ECCPUBLICBLOB"), key_operations::PublicBlob::kEcc},
};
// Real blob types that are not exported. Listing them separates NTE_NOT_SUPPORTED from the
// NTE_INVALID_PARAMETER given for a name in neither table.
const WCHAR* const kRefusedBlobTypes[] = {
    QZR_W("PRIVATEBLOB"),    QZR_W("RSAPRIVATEBLOB"),   QZR_W("RSAFULLPRIVATEBLOB"),
    QZR_W("PKCS7_ENVELOPE"), QZR_W("PKCS8_PRIVATEKEY"), QZR_W("ECCPRIVATEBLOB"),
};

bool IsOneOf(const WCHAR* text, const WCHAR* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (SameText(text, list[i])) return true;
  }
  return false;
}

// Writes *blob only on success, so the caller's initial value stands after a refusal.
SECURITY_STATUS CheckBlobType(const WCHAR* blobType, key_operations::PublicBlob* blob) {
  if (blobType == nullptr) return NTE_INVALID_PARAMETER;
  for (const PublicBlobType& type : kPublicBlobTypes) {
    if (!SameText(blobType, type.name)) continue;
    *blob = type.blob;
    return ERROR_SUCCESS;
  }
  if (IsOneOf(blobType, kRefusedBlobTypes, sizeof kRefusedBlobTypes / sizeof *kRefusedBlobTypes)) {
    return NTE_NOT_SUPPORTED;
  }
  return NTE_INVALID_PARAMETER;
}

// A key handle is simply the object's address, which is what KeyFromHandle looks up in the
// live-object set on the way back.
NCRYPT_KEY_HANDLE ToHandle(CKspKey* key) { return reinterpret_cast<NCRYPT_KEY_HANDLE>(key); }

// Whole bytes only, rounded down: 2048 bits give 256, but 521 would give 65. Decrypt is the one
// user, and it has turned ECDSA keys away by then.
DWORD KeySizeInBytes(const key_operations::KeyPairFacts& facts) { return facts.keyLengthBits / 8; }

// Kept apart from the key size because an ECDSA signature holds two numbers and is longer than the
// key: 512 signature bits give 64 bytes.
DWORD SignatureSizeInBytes(const key_operations::KeyPairFacts& facts) {
  return facts.signatureLengthBits / 8;
}

}  // namespace

SECURITY_STATUS WINAPI OpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey,
                               LPCWSTR pszKeyName, DWORD dwLegacyKeySpec, DWORD dwFlags) {
  // There is no key handle yet, so the trace line takes its name from the caller's argument. That
  // may still be null here, as the trace runs ahead of the checks.
  return TracedEntry("OpenKey", 0, pszKeyName, dwFlags, [&]() -> SECURITY_STATUS {
    CKspProvider* provider = ProviderFromHandle(hProvider);
    if (provider == nullptr) return NTE_INVALID_HANDLE;
    if (phKey == nullptr || pszKeyName == nullptr) return NTE_INVALID_PARAMETER;
    CKspKey* key = nullptr;
    const SECURITY_STATUS status = provider->OpenKey(pszKeyName, dwLegacyKeySpec, dwFlags, &key);
    // The caller's handle is written only on success. From then on the object belongs to the
    // caller, who gives it back through FreeKey or a successful DeleteKey.
    if (status == ERROR_SUCCESS) *phKey = ToHandle(key);
    return status;
  });
}

SECURITY_STATUS WINAPI CreatePersistedKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey,
                                          LPCWSTR pszAlgId, LPCWSTR pszKeyName,
                                          DWORD dwLegacyKeySpec, DWORD dwFlags) {
  return TracedEntry("CreatePersistedKey", 0, pszKeyName, dwFlags, [&]() -> SECURITY_STATUS {
    CKspProvider* provider = ProviderFromHandle(hProvider);
    if (provider == nullptr) return NTE_INVALID_HANDLE;
    // A null key name is not refused here: it has its own answer, NTE_NOT_SUPPORTED, after the
    // flags and the algorithm have been checked.
    if (phKey == nullptr || pszAlgId == nullptr) return NTE_INVALID_PARAMETER;
    if (dwFlags & ~kCreateFlags) return NTE_BAD_FLAGS;
    // Null for "RSA"; any other name must be one of the ECDSA curves.
    const EcCurve* curve = nullptr;
    if (!SameText(pszAlgId, QZR_W("RSA"))) {
      curve = FindEcCurveByAlgorithmName(pszAlgId);
      if (curve == nullptr) return NTE_NOT_SUPPORTED;
    }
    if (pszKeyName == nullptr) return NTE_NOT_SUPPORTED;  // ephemeral keys are not kept

    CKspKey* existing = nullptr;
    // The search opens a real key object when the name is taken, so a successful result has to be
    // disposed of below.
    const SECURITY_STATUS search =
        provider->OpenKey(pszKeyName, dwLegacyKeySpec, dwFlags, &existing);
    // Only "not found" lets a key be made; any other failure of the search is the answer.
    if (search != ERROR_SUCCESS && search != NTE_BAD_KEYSET) return search;
    const bool found = search == ERROR_SUCCESS;

    // No key can be removed from a token, so NCRYPT_OVERWRITE_KEY_FLAG cannot make room
    // for the new key: a taken name is refused with the flag too, and a free one gives a
    // new key as without it.
    if (found) {
      // This object was never handed out as a handle, so nobody else could free it.
      delete existing;
      return NTE_EXISTS;
    }
    CKspKey* created = nullptr;
    // The curve goes along as the choice of algorithm, with null meaning RSA, so this call must
    // stay behind the algorithm check above.
    const SECURITY_STATUS status =
        provider->CreateKey(pszKeyName, dwLegacyKeySpec, dwFlags, curve, &created);
    if (status == ERROR_SUCCESS) *phKey = ToHandle(created);
    return status;
  });
}

SECURITY_STATUS WINAPI GetKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                      LPCWSTR pszProperty, PBYTE pbOutput, DWORD cbOutput,
                                      DWORD* pcbResult, DWORD dwFlags) {
  return TracedEntry("GetKeyProperty", hKey, nullptr, dwFlags, [&]() -> SECURITY_STATUS {
    // Cleared ahead of every check, so that a refused call reports a size of 0 and not whatever
    // the caller had there. The pointer itself is only checked further down, hence the test.
    if (pcbResult != nullptr) *pcbResult = 0;
    if (ProviderFromHandle(hProvider) == nullptr) return NTE_INVALID_HANDLE;
    CKspKey* key = KeyFromHandle(hKey);
    if (key == nullptr) return NTE_INVALID_HANDLE;
    if (pszProperty == nullptr) return NTE_INVALID_PARAMETER;
    if (IsLongerThan(pszProperty, kMaxPropertyNameLength) || pcbResult == nullptr) {
      return NTE_INVALID_PARAMETER;
    }
    // The first callback resolves the property name to a size and an id; the second fills the
    // output from that id alone, without looking at the name or the flags again.
    return RunPropertyProtocol<key_operations::KeyPropertyId>(
        pbOutput, cbOutput, pcbResult,
        [&](DWORD* size, key_operations::KeyPropertyId* which) {
          return key_operations::GetKeyPropertyInfo(*key, pszProperty, dwFlags, size, which);
        },
        [&](key_operations::KeyPropertyId which, BYTE* output, DWORD size) {
          return key_operations::GetKeyProperty(*key, which, output, size);
        });
  });
}

SECURITY_STATUS WINAPI SetKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                      LPCWSTR pszProperty, PBYTE pbInput, DWORD cbInput,
                                      DWORD dwFlags) {
  return TracedEntry("SetKeyProperty", hKey, nullptr, dwFlags, [&]() -> SECURITY_STATUS {
    if (ProviderFromHandle(hProvider) == nullptr) return NTE_INVALID_HANDLE;
    CKspKey* key = KeyFromHandle(hKey);
    if (key == nullptr) return NTE_INVALID_HANDLE;
    if (pszProperty == nullptr) return NTE_INVALID_PARAMETER;
    // Unlike GetKeyProperty, where a null output is passed on to the property protocol, setting
    // needs a value: a null input is refused whatever cbInput says.
    if (IsLongerThan(pszProperty, kMaxPropertyNameLength) || pbInput == nullptr) {
      return NTE_INVALID_PARAMETER;
    }
    // The flags are not masked in this entry; they go to the key side together with the property
    // name.
    return key_operations::SetKeyProperty(*key, pszProperty, pbInput, cbInput, dwFlags);
  });
}

SECURITY_STATUS WINAPI FinalizeKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                   DWORD dwFlags) {
  return TracedEntry("FinalizeKey", hKey, nullptr, dwFlags, [&]() -> SECURITY_STATUS {
    if (ProviderFromHandle(hProvider) == nullptr) return NTE_INVALID_HANDLE;
    CKspKey* key = KeyFromHandle(hKey);
    // A finalized key gets the same answer as a bad handle, so the key side is never asked to
    // generate a pair for it again.
    if (key == nullptr || key->IsFinalized()) return NTE_INVALID_HANDLE;
    if (dwFlags & ~kFinalizeFlags) return NTE_BAD_FLAGS;
    return key_operations::FinalizeKey(*key, dwFlags);
  });
}

// On success the handle is freed, as CNG callers expect: the key it named is gone.
SECURITY_STATUS WINAPI DeleteKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                 DWORD dwFlags) {
  return TracedEntry("DeleteKey", hKey, nullptr, dwFlags, [&]() -> SECURITY_STATUS {
    if (ProviderFromHandle(hProvider) == nullptr) return NTE_INVALID_HANDLE;
    CKspKey* key = KeyFromHandle(hKey);
    if (key == nullptr) return NTE_INVALID_HANDLE;
    if (dwFlags & ~static_cast<DWORD>(NCRYPT_SILENT_FLAG)) return NTE_BAD_FLAGS;
    // A key not generated yet has nothing on a token to delete.
    if (!key->IsFinalized()) return NTE_BAD_KEYSET;
    // When this fails the object stays alive and the handle stays valid, so the caller still has
    // to free it.
    const SECURITY_STATUS status = key_operations::DeleteKey(*key, dwFlags);
    if (status == ERROR_SUCCESS) delete key;
    return status;
  });
}

SECURITY_STATUS WINAPI FreeKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey) {
  return TracedEntry("FreeKey", hKey, nullptr, 0, [&]() -> SECURITY_STATUS {
    if (ProviderFromHandle(hProvider) == nullptr) return NTE_INVALID_HANDLE;
    // Withdrawn, not just looked up: if two threads free the same handle, one gets the object and
    // the other gets null. There is no check for finalization, so a key that was created and then
    // given up can be freed too.
    CKspKey* key = WithdrawKey(hKey);
    if (key == nullptr) return NTE_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
  });
}

SECURITY_STATUS WINAPI Decrypt(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, PBYTE pbInput,
                               DWORD cbInput, void* pPaddingInfo, PBYTE pbOutput, DWORD cbOutput,
                               DWORD* pcbResult, DWORD dwFlags) {
  return TracedEntry("Decrypt", hKey, nullptr, dwFlags, [&]() -> SECURITY_STATUS {
    if (ProviderFromHandle(hProvider) == nullptr) return NTE_INVALID_HANDLE;
    CKspKey* key = KeyFromHandle(hKey);
    if (key == nullptr) return NTE_INVALID_HANDLE;
    if (pbInput == nullptr || cbInput == 0 || pcbResult == nullptr) {
      return NTE_INVALID_PARAMETER;
    }
    if (dwFlags & ~kPaddingAndSilentFlags) return NTE_BAD_FLAGS;
    // The algorithm, sizes and permissions come from the key pair, so this lookup can fail in its
    // own right, and its status is then the entry's answer.
    key_operations::KeyPairFacts facts{};
    const SECURITY_STATUS lookup = key_operations::GetKeyPairFacts(*key, &facts);
    if (lookup != ERROR_SUCCESS) return lookup;
    // Not a matter of this key's permissions: ECDSA has no decryption.
    if (facts.ecdsa) return NTE_NOT_SUPPORTED;
    if (!facts.canDecrypt) return NTE_PERM;
    // RSA ciphertext is exactly as long as the modulus: a 2048-bit key takes 256 bytes, and 255 or
    // 257 are refused before the key side is called.
    if (cbInput != KeySizeInBytes(facts)) return NTE_INVALID_PARAMETER;

    // A missing buffer and one of zero size are the same case: both reach the key side as null.
    BYTE* output = (pbOutput != nullptr && cbOutput != 0) ? pbOutput : nullptr;
    // Carries the buffer's capacity in and the resulting length out.
    DWORD length = cbOutput;
    const SECURITY_STATUS status =
        key_operations::Decrypt(*key, pPaddingInfo, pbInput, cbInput, output, &length, dwFlags);
    *pcbResult = length;
    return status;
  });
}

SECURITY_STATUS WINAPI ExportKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                 NCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                                 NCryptBufferDesc*, PBYTE pbOutput, DWORD cbOutput,
                                 DWORD* pcbResult, DWORD dwFlags) {
  return TracedEntry("ExportKey", hKey, nullptr, dwFlags, [&]() -> SECURITY_STATUS {
    if (ProviderFromHandle(hProvider) == nullptr) return NTE_INVALID_HANDLE;
    CKspKey* key = KeyFromHandle(hKey);
    if (key == nullptr) return NTE_INVALID_HANDLE;
    if (pcbResult == nullptr) return NTE_INVALID_PARAMETER;
    // No wrapping key is accepted, since only public blobs leave this entry.
    if (hExportKey != 0) return NTE_NOT_SUPPORTED;
    if (dwFlags & ~kExportFlags) return NTE_BAD_FLAGS;
    if (dwFlags & NCRYPT_EXPORT_LEGACY_FLAG) return NTE_NOT_SUPPORTED;
    // Only a starting value; CheckBlobType replaces it or the entry returns.
    key_operations::PublicBlob blob = key_operations::PublicBlob::kOwn;
    const SECURITY_STATUS blobType = CheckBlobType(pszBlobType, &blob);
    if (blobType != ERROR_SUCCESS) return blobType;

    DWORD length = cbOutput;
    if (pbOutput != nullptr && cbOutput != 0) {
      // With a buffer, the caller's count changes only when the export succeeds.
      const SECURITY_STATUS status = key_operations::ExportPublicKey(*key, blob, pbOutput, &length);
      if (status == ERROR_SUCCESS) *pcbResult = length;
      return status;
    }
    // Without a buffer, the same function is called with a null output, to learn the length.
    const SECURITY_STATUS status = key_operations::ExportPublicKey(*key, blob, nullptr, &length);
    *pcbResult = length;
    return status;
  });
}

SECURITY_STATUS WINAPI SignHash(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                void* pPaddingInfo, PBYTE pbHashValue, DWORD cbHashValue,
                                PBYTE pbSignature, DWORD cbSignature, DWORD* pcbResult,
                                DWORD dwFlags) {
  return TracedEntry("SignHash", hKey, nullptr, dwFlags, [&]() -> SECURITY_STATUS {
    if (ProviderFromHandle(hProvider) == nullptr) return NTE_INVALID_HANDLE;
    CKspKey* key = KeyFromHandle(hKey);
    if (key == nullptr) return NTE_INVALID_HANDLE;
    if (pcbResult == nullptr) return NTE_INVALID_PARAMETER;
    if (dwFlags & ~kPaddingAndSilentFlags) return NTE_BAD_FLAGS;
    key_operations::KeyPairFacts facts{};
    const SECURITY_STATUS lookup = key_operations::GetKeyPairFacts(*key, &facts);
    if (lookup != ERROR_SUCCESS) return lookup;
    // Tested ahead of the size query, so a key that may not sign answers NTE_PERM even when only
    // the length is asked for.
    if (!facts.canSign) return NTE_PERM;
    // The size query is answered from the facts without signing anything. It comes before the hash
    // check because a caller asking for the length may pass no hash yet.
    if (pbSignature == nullptr || cbSignature == 0) {
      *pcbResult = SignatureSizeInBytes(facts);
      return ERROR_SUCCESS;
    }
    if (pbHashValue == nullptr || cbHashValue == 0) return NTE_INVALID_PARAMETER;

    DWORD length = cbSignature;
    // The facts already fetched are passed along here, while Decrypt hands over only the key.
    const SECURITY_STATUS status = key_operations::SignHash(
        *key, facts, pPaddingInfo, pbHashValue, cbHashValue, pbSignature, &length, dwFlags);
    *pcbResult = length;
    return status;
  });
}

}  // namespace ksp_entries
