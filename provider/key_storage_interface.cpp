// The key storage function table and the export that hands it to the CNG router.
#include "provider/exports.h"
#include "provider/key_storage_entries.h"

namespace {

// A shared stub serves members whose signatures differ only in what their arguments
// mean: on the stdcall ABI they all take the same number of pointer-sized words, and the
// stub reads none of them.
template <typename Member, typename Stub>
Member AsMember(Stub stub) {
  return reinterpret_cast<Member>(reinterpret_cast<void (*)()>(stub));
}

using namespace ksp_entries;

// The names the shared stubs give the trace.
constexpr char kImportKey[] = "ImportKey";
constexpr char kVerifySignature[] = "VerifySignature";
constexpr char kNotifyChangeKey[] = "NotifyChangeKey";
constexpr char kSecretAgreement[] = "SecretAgreement";
constexpr char kDeriveKey[] = "DeriveKey";

const NCRYPT_KEY_STORAGE_FUNCTION_TABLE kKeyStorageTable = {
    {1, 0},
    OpenProvider,
    OpenKey,
    CreatePersistedKey,
    GetProviderProperty,
    GetKeyProperty,
    SetProviderProperty,
    SetKeyProperty,
    FinalizeKey,
    DeleteKey,
    FreeProvider,
    FreeKey,
    FreeBuffer,
    Encrypt,
    Decrypt,
    IsAlgSupported,
    EnumAlgorithms,
    EnumKeys,
    AsMember<NCryptImportKeyFn>(NotSupported8<kImportKey>),
    ExportKey,
    SignHash,
    AsMember<NCryptVerifySignatureFn>(NotSupported8<kVerifySignature>),
    PromptUser,
    AsMember<NCryptNotifyChangeKeyFn>(NotSupported3<kNotifyChangeKey>),
    AsMember<NCryptSecretAgreementFn>(NotSupported5<kSecretAgreement>),
    AsMember<NCryptDeriveKeyFn>(NotSupported8<kDeriveKey>),
    FreeSecret,
};

}  // namespace

// The provider name and the flags do not matter: there is one table.
extern "C" NTSTATUS WINAPI GetKeyStorageInterface(LPCWSTR,
                                                  NCRYPT_KEY_STORAGE_FUNCTION_TABLE** table,
                                                  DWORD) {
  if (table == nullptr) return STATUS_INVALID_PARAMETER;
  // The router's pointer is not const; the table is never written through it.
  *table = const_cast<NCRYPT_KEY_STORAGE_FUNCTION_TABLE*>(&kKeyStorageTable);
  return STATUS_SUCCESS;
}
