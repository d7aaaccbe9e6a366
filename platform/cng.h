// The CNG provider interface the library serves: the key storage and hash function
// tables, the registration structures and the structures, flags and status codes that
// travel through them, written from the documented interface.
//
// On Windows the toolchain's bcrypt.h and ncrypt.h supply the client-side structures and
// flags; this header adds what they lack (the provider function tables, the registration
// calls, the NTSTATUS codes). On Linux every name is declared here with the Windows
// widths, so the provider compiles unchanged.
#pragma once

#include "platform/win32.h"

#if defined(_WIN32)

#include <bcrypt.h>
#include <ncrypt.h>

#else  // POSIX: the declarations the Windows headers would give

typedef unsigned short USHORT;
typedef WCHAR* PWSTR;
// Both status types are signed, so codes with the top bit set are negative: 0xC000000D is below
// zero, success is 0. They are the same type, so the compiler does not notice a code of one
// interface returned through the other.
typedef LONG NTSTATUS;
typedef LONG SECURITY_STATUS;

#ifndef S_OK
#define S_OK ((HRESULT)0L)
#endif

// Handles: addresses of provider objects, pointer-sized as on Windows.
typedef ULONG_PTR NCRYPT_HANDLE;
// These handle types are one integer type under several names. Passing a key handle where a
// provider handle belongs compiles, so the argument order has to be checked by eye.
typedef ULONG_PTR NCRYPT_PROV_HANDLE;
typedef ULONG_PTR NCRYPT_KEY_HANDLE;
typedef ULONG_PTR NCRYPT_HASH_HANDLE;
typedef ULONG_PTR NCRYPT_SECRET_HANDLE;
// Unlike the integer handles above, these are void pointers: an object pointer converts to them
// without a cast, but the way back needs one.
typedef PVOID BCRYPT_HANDLE;
typedef PVOID BCRYPT_ALG_HANDLE;
typedef PVOID BCRYPT_HASH_HANDLE;

typedef struct _BCRYPT_INTERFACE_VERSION {
  USHORT MajorVersion;
  USHORT MinorVersion;
} BCRYPT_INTERFACE_VERSION, *PBCRYPT_INTERFACE_VERSION;

// dwClass holds one interface number, dwAlgOperations a mask of operation bits. An algorithm that
// both signs and encrypts asymmetrically has 0x10 | 0x04 = 0x14 in the mask.
typedef struct _NCryptAlgorithmName {
  LPWSTR pszName;
  DWORD dwClass;
  DWORD dwAlgOperations;
  DWORD dwFlags;
} NCryptAlgorithmName;

// The names are pointers, yet FreeBuffer receives a single address, so whatever the strings occupy
// must be releasable from the address of this structure.
typedef struct NCryptKeyName {
  LPWSTR pszName;
  LPWSTR pszAlgid;
  DWORD dwLegacyKeySpec;
  DWORD dwFlags;
} NCryptKeyName;

// cbBuffer counts bytes, not characters, and BufferType tells how the bytes at pvBuffer are to be
// read.
typedef struct _NCryptBuffer {
  ULONG cbBuffer;
  ULONG BufferType;
  PVOID pvBuffer;
} NCryptBuffer, *PNCryptBuffer;

typedef struct _NCryptBufferDesc {
  ULONG ulVersion;
  ULONG cBuffers;
  PNCryptBuffer pBuffers;
} NCryptBufferDesc, *PNCryptBufferDesc;

// Reached through the untyped pPaddingInfo argument. The padding flag of the same call selects
// which of the three padding structures it points to, so the flag must be examined before the
// pointer is cast.
typedef struct _BCRYPT_PKCS1_PADDING_INFO {
  LPCWSTR pszAlgId;
} BCRYPT_PKCS1_PADDING_INFO;

// The label is counted by cbLabel and has no terminator; it may contain zero bytes.
typedef struct _BCRYPT_OAEP_PADDING_INFO {
  LPCWSTR pszAlgId;
  PUCHAR pbLabel;
  ULONG cbLabel;
} BCRYPT_OAEP_PADDING_INFO;

// cbSalt is in bytes and is bounded by the key and the hash: a 2048-bit key with SHA-256 leaves at
// most 256 - 32 - 2 = 222 bytes of salt.
typedef struct _BCRYPT_PSS_PADDING_INFO {
  LPCWSTR pszAlgId;
  ULONG cbSalt;
} BCRYPT_PSS_PADDING_INFO;

// The three texts are pointers, so a plain copy of the structure still refers to the strings of
// whoever filled it. Code that keeps a policy beyond the call needs its own copies of the texts.
typedef struct __NCRYPT_UI_POLICY {
  DWORD dwVersion;
  DWORD dwFlags;
  LPCWSTR pszCreationTitle;
  LPCWSTR pszFriendlyName;
  LPCWSTR pszDescription;
} NCRYPT_UI_POLICY;

// Describes a series of key lengths in bits: minimum 2048, maximum 4096 and increment 1024 admit
// 2048, 3072 and 4096. The default should be a member of that series.
typedef struct __NCRYPT_SUPPORTED_LENGTHS {
  DWORD dwMinLength;
  DWORD dwMaxLength;
  DWORD dwIncrement;
  DWORD dwDefaultLength;
} NCRYPT_SUPPORTED_LENGTHS;

// The identifier is a counted run of encoded bytes, not dotted text, and is not zero-terminated.
typedef struct _BCRYPT_OID {
  ULONG cbOID;
  PUCHAR pbOID;
} BCRYPT_OID;

// pOIDs is an array of structures, in contrast to the registration types below, whose
// rgpInterfaces is an array of pointers.
typedef struct _BCRYPT_OID_LIST {
  ULONG dwOIDCount;
  BCRYPT_OID* pOIDs;
} BCRYPT_OID_LIST;

// Only the header of a key blob; the numbers follow it directly, public exponent first and then
// the modulus, in big-endian order. A public 2048-bit key with exponent 65537 takes 24 + 3 + 256 =
// 283 bytes, and both prime sizes are 0. The sizes come from the blob itself, so a reader must
// compare their sum with the length received before using them.
typedef struct _BCRYPT_RSAKEY_BLOB {
  ULONG Magic;
  ULONG BitLength;
  ULONG cbPublicExp;
  ULONG cbModulus;
  ULONG cbPrime1;
  ULONG cbPrime2;
} BCRYPT_RSAKEY_BLOB;

// The innermost level of a registration: provider, then image, then interface, then the names of
// its functions. rgpszFunctions holds cFunctions pointers to writable text, so a string literal
// cannot be put there without a cast or an array of its own.
typedef struct _CRYPT_INTERFACE_REG {
  ULONG dwInterface;
  ULONG dwFlags;
  ULONG cFunctions;
  PWSTR* rgpszFunctions;
} CRYPT_INTERFACE_REG, *PCRYPT_INTERFACE_REG;

// rgpInterfaces points to an array of cInterfaces pointers, so each interface record is a separate
// object that must stay alive until the registration call returns.
typedef struct _CRYPT_IMAGE_REG {
  PWSTR pszImage;
  ULONG cInterfaces;
  PCRYPT_INTERFACE_REG* rgpInterfaces;
} CRYPT_IMAGE_REG, *PCRYPT_IMAGE_REG;

// pUM describes the user-mode image and pKM the kernel-mode one; a provider that has no image for
// a mode leaves that pointer null.
typedef struct _CRYPT_PROVIDER_REG {
  ULONG cAliases;
  PWSTR* rgpszAliases;
  PCRYPT_IMAGE_REG pUM;
  PCRYPT_IMAGE_REG pKM;
} CRYPT_PROVIDER_REG, *PCRYPT_PROVIDER_REG;

// Registration.
#define CRYPT_OVERWRITE 0x00000001
// The interface number for dwInterface when a key storage provider is registered; the name below
// it is the entry for rgpszFunctions.
#define NCRYPT_KEY_STORAGE_INTERFACE 0x00010001
#define NCRYPT_KEY_STORAGE_ALGORITHM QZR_W("KEY_STORAGE")

// Interfaces and operation classes.
#define NCRYPT_CIPHER_INTERFACE 0x00000001
// Interfaces are plain numbers, not bits: 3 is asymmetric encryption, not cipher plus hash. They
// must be compared with ==, and must not be combined with |.
#define NCRYPT_HASH_INTERFACE 0x00000002
#define NCRYPT_ASYMMETRIC_ENCRYPTION_INTERFACE 0x00000003
#define NCRYPT_SECRET_AGREEMENT_INTERFACE 0x00000004
#define NCRYPT_SIGNATURE_INTERFACE 0x00000005
// Operations are bits that may be combined. For the five interfaces above the bit is 1 <<
// (interface - 1): signature is interface 5, so its operation is 1 << 4 = 0x10. The random
// generator bit has no interface number in this list.
#define NCRYPT_CIPHER_OPERATION 0x00000001
#define NCRYPT_HASH_OPERATION 0x00000002
#define NCRYPT_ASYMMETRIC_ENCRYPTION_OPERATION 0x00000004
#define NCRYPT_SECRET_AGREEMENT_OPERATION 0x00000008
#define NCRYPT_SIGNATURE_OPERATION 0x00000010
#define NCRYPT_RNG_OPERATION 0x00000020

// Call flags.
#define NCRYPT_NO_PADDING_FLAG 0x00000001
// The padding modes are separate bits although a call uses one of them, so a provider can mask
// them out and refuse a combination.
#define NCRYPT_PAD_PKCS1_FLAG 0x00000002
#define NCRYPT_PAD_OAEP_FLAG 0x00000004
#define NCRYPT_PAD_PSS_FLAG 0x00000008
// Has the same value as NCRYPT_PAD_PSS_FLAG. The bit means padding in signature calls and skipped
// validation where a key is imported or finalized, so flags have to be interpreted per entry
// point, not by one shared routine.
#define NCRYPT_NO_KEY_VALIDATION 0x00000008
#define NCRYPT_MACHINE_KEY_FLAG 0x00000020
// The caller forbids any user interface. An operation that would have to ask for a PIN fails
// instead, for which NTE_SILENT_CONTEXT exists.
#define NCRYPT_SILENT_FLAG 0x00000040
#define NCRYPT_OVERWRITE_KEY_FLAG 0x00000080
#define NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG 0x00000200
#define NCRYPT_EXPORT_LEGACY_FLAG 0x00000800
#define NCRYPT_PERSIST_ONLY_FLAG 0x40000000
// Occupies the top bit, so the constant is unsigned. Flags should stay in a DWORD; in a signed
// 32-bit variable this one would turn the value negative.
#define NCRYPT_PERSIST_FLAG 0x80000000

// The BCRYPT padding values equal their NCRYPT counterparts, 1, 2, 4 and 8, so a padding flag
// keeps its meaning when handed from one interface to the other.
#define BCRYPT_PAD_NONE 0x00000001
#define BCRYPT_PAD_PKCS1 0x00000002
#define BCRYPT_PAD_OAEP 0x00000004
#define BCRYPT_PAD_PSS 0x00000008
// Shares the value 8 with BCRYPT_PAD_PSS but belongs to opening an algorithm, where no padding is
// given.
#define BCRYPT_ALG_HANDLE_HMAC_FLAG 0x00000008

// Property values.
#define NCRYPT_IMPL_HARDWARE_FLAG 0x00000001
// Implementation bits describe one provider together: a removable hardware token is 0x01 | 0x08 =
// 0x09, and 0x19 if its random generator is in hardware too.
#define NCRYPT_IMPL_SOFTWARE_FLAG 0x00000002
#define NCRYPT_IMPL_REMOVABLE_FLAG 0x00000008
#define NCRYPT_IMPL_HARDWARE_RNG_FLAG 0x00000010
#define NCRYPT_ALLOW_DECRYPT_FLAG 0x00000001
#define NCRYPT_ALLOW_SIGNING_FLAG 0x00000002
#define NCRYPT_ALLOW_KEY_AGREEMENT_FLAG 0x00000004
// Covers far more than the three usage bits above, so a usage must be tested with a mask:
// 0x00ffffff & 0x02 finds signing, while a comparison with == would miss it.
#define NCRYPT_ALLOW_ALL_USAGES 0x00ffffff
// This flag and the next belong in dwFlags of NCRYPT_UI_POLICY, not in the flags of a call.
#define NCRYPT_UI_PROTECT_KEY_FLAG 0x00000001
#define NCRYPT_UI_FORCE_HIGH_PROTECTION_FLAG 0x00000002
// Goes into the Magic field of BCRYPT_RSAKEY_BLOB. It has to be checked before the sizes are used,
// because public and private blobs begin with the same header.
#define BCRYPT_RSAPUBLIC_MAGIC 0x31415352

// Hash algorithms and the random generator of the platform, for encodings the provider
// makes itself.
#define BCRYPT_SHA1_ALGORITHM QZR_W("SHA1")
// Algorithm names are texts and must be compared by content; equal literals in two modules have
// different addresses.
#define BCRYPT_SHA256_ALGORITHM QZR_W("SHA256")
#define BCRYPT_SHA384_ALGORITHM QZR_W("SHA384")
#define BCRYPT_SHA512_ALGORITHM QZR_W("SHA512")
// With this flag BCryptGenRandom is called with a null algorithm handle, so nothing has to be
// opened first.
#define BCRYPT_USE_SYSTEM_PREFERRED_RNG 0x00000002

// Status codes of the key storage interface.
#define NTE_BAD_LEN ((HRESULT)0x80090004L)
// The cast to HRESULT gives these codes a sign: the bare constant 0x80090005 is unsigned and would
// compare as a large positive number.
#define NTE_BAD_DATA ((HRESULT)0x80090005L)
#define NTE_BAD_SIGNATURE ((HRESULT)0x80090006L)
#define NTE_BAD_FLAGS ((HRESULT)0x80090009L)
#define NTE_NO_MEMORY ((HRESULT)0x8009000EL)
#define NTE_EXISTS ((HRESULT)0x8009000FL)
#define NTE_PERM ((HRESULT)0x80090010L)
#define NTE_NOT_FOUND ((HRESULT)0x80090011L)
#define NTE_BAD_PUBLIC_KEY ((HRESULT)0x80090015L)
#define NTE_BAD_KEYSET ((HRESULT)0x80090016L)
#define NTE_PROVIDER_DLL_FAIL ((HRESULT)0x8009001DL)
#define NTE_FAIL ((HRESULT)0x80090020L)
// The counterpart of NCRYPT_SILENT_FLAG: the operation needed the user and the caller had ruled
// that out.
#define NTE_SILENT_CONTEXT ((HRESULT)0x80090022L)
#define NTE_TOKEN_KEYSET_STORAGE_FULL ((HRESULT)0x80090023L)
#define NTE_INVALID_HANDLE ((HRESULT)0x80090026L)
#define NTE_INVALID_PARAMETER ((HRESULT)0x80090027L)
// Part of the usual size query: a caller passes no output buffer to learn the size through
// pcbResult, then calls again. This code answers a buffer that is present but too short.
#define NTE_BUFFER_TOO_SMALL ((HRESULT)0x80090028L)
#define NTE_NOT_SUPPORTED ((HRESULT)0x80090029L)
// The regular end of an enumeration rather than a fault; a loop over EnumKeys stops on it.
#define NTE_NO_MORE_ITEMS ((HRESULT)0x8009002AL)
#define NTE_UI_REQUIRED ((HRESULT)0x8009002EL)
#define NTE_INTERNAL_ERROR ((HRESULT)0x8009002DL)
// From here on the codes carry the smart card facility, 0x8010 in the upper half instead of
// 0x8009. They travel through the same return type.
#define SCARD_F_UNKNOWN_ERROR ((HRESULT)0x80100014L)
#define SCARD_E_INVALID_CHV ((HRESULT)0x8010002AL)
#define SCARD_W_UNSUPPORTED_CARD ((HRESULT)0x80100065L)
#define SCARD_W_REMOVED_CARD ((HRESULT)0x80100069L)
#define SCARD_W_SECURITY_VIOLATION ((HRESULT)0x8010006AL)
// A wrong PIN may be entered again, whereas the blocked state below cannot be cured by another
// attempt, so the two must not be merged.
#define SCARD_W_WRONG_CHV ((HRESULT)0x8010006BL)
#define SCARD_W_CHV_BLOCKED ((HRESULT)0x8010006CL)
#define SCARD_W_CANCELLED_BY_USER ((HRESULT)0x8010006EL)

#endif  // POSIX

// Legacy key specifications of an enumerated key (wincrypt.h, which the Windows build
// leaves out).
#ifndef AT_KEYEXCHANGE
#define AT_KEYEXCHANGE 1
// wincrypt.h defines both specifications together, so the one test above covers the pair.
#define AT_SIGNATURE 2
#endif

// NTSTATUS codes of the hash interface. The Windows headers give a few of them as DWORD
// (winnt.h) and the rest only in ntstatus.h, which clashes with windows.h; they are
// declared once here with the NTSTATUS type on both platforms.
#undef STATUS_SUCCESS
#undef STATUS_NOT_IMPLEMENTED
#undef STATUS_INVALID_HANDLE
#undef STATUS_INVALID_PARAMETER
#undef STATUS_NO_MEMORY
#undef STATUS_BUFFER_TOO_SMALL
#undef STATUS_NOT_SUPPORTED
#undef STATUS_HMAC_NOT_SUPPORTED
// The casts keep comparisons with an NTSTATUS result free of signed and unsigned mixing. They also
// mean that these names cannot be evaluated in an #if.
#define STATUS_SUCCESS ((NTSTATUS)0x00000000)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000D)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BB)
// Lets a hash provider distinguish a refused keyed hash from a refused algorithm.
#define STATUS_HMAC_NOT_SUPPORTED ((NTSTATUS)0xC000A001)

// The key storage function table: the entries the router calls, in the documented order.
typedef SECURITY_STATUS(WINAPI* NCryptOpenStorageProviderFn)(NCRYPT_PROV_HANDLE* phProvider,
                                                             LPCWSTR pszProviderName,
                                                             DWORD dwFlags);
// Apart from opening a provider and freeing a buffer, the entries take the provider handle first.
// WINAPI is part of each type: on 32-bit Windows the callee removes the arguments, so a function
// with another calling convention would unbalance the stack.
typedef SECURITY_STATUS(WINAPI* NCryptOpenKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                 NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszKeyName,
                                                 DWORD dwLegacyKeySpec, DWORD dwFlags);
// Only begins a key. The caller then sets properties such as the length, and FinalizeKey completes
// it, so a provider must keep an unfinished key apart from usable ones. A null key name asks for a
// key that is not stored.
typedef SECURITY_STATUS(WINAPI* NCryptCreatePersistedKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                            NCRYPT_KEY_HANDLE* phKey,
                                                            LPCWSTR pszAlgId, LPCWSTR pszKeyName,
                                                            DWORD dwLegacyKeySpec, DWORD dwFlags);
// cbOutput and *pcbResult count bytes even when the property is text, so a wide string needs its
// character count, terminator included, times sizeof(WCHAR).
typedef SECURITY_STATUS(WINAPI* NCryptGetProviderPropertyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                             LPCWSTR pszProperty, PBYTE pbOutput,
                                                             DWORD cbOutput, DWORD* pcbResult,
                                                             DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI* NCryptGetKeyPropertyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                        NCRYPT_KEY_HANDLE hKey, LPCWSTR pszProperty,
                                                        PBYTE pbOutput, DWORD cbOutput,
                                                        DWORD* pcbResult, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI* NCryptSetProviderPropertyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                             LPCWSTR pszProperty, PBYTE pbInput,
                                                             DWORD cbInput, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI* NCryptSetKeyPropertyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                        NCRYPT_KEY_HANDLE hKey, LPCWSTR pszProperty,
                                                        PBYTE pbInput, DWORD cbInput,
                                                        DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI* NCryptFinalizeKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                     NCRYPT_KEY_HANDLE hKey, DWORD dwFlags);
// A successful delete also ends the life of the key handle; the caller does not free it
// afterwards.
typedef SECURITY_STATUS(WINAPI* NCryptDeleteKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                   NCRYPT_KEY_HANDLE hKey, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI* NCryptFreeProviderFn)(NCRYPT_PROV_HANDLE hProvider);
typedef SECURITY_STATUS(WINAPI* NCryptFreeKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                 NCRYPT_KEY_HANDLE hKey);
// No provider handle comes with the pointer, so the provider must be able to release a buffer from
// its address alone. The lists and names returned by the enumeration entries come back this way.
typedef SECURITY_STATUS(WINAPI* NCryptFreeBufferFn)(PVOID pvInput);
typedef SECURITY_STATUS(WINAPI* NCryptEncryptFn)(NCRYPT_PROV_HANDLE hProvider,
                                                 NCRYPT_KEY_HANDLE hKey, PBYTE pbInput,
                                                 DWORD cbInput, void* pPaddingInfo, PBYTE pbOutput,
                                                 DWORD cbOutput, DWORD* pcbResult, DWORD dwFlags);
// The exact length is known only after the padding is removed, so a size query can give an upper
// bound: with a 2048-bit key and PKCS #1 padding at most 256 - 11 = 245 bytes of plaintext remain.
typedef SECURITY_STATUS(WINAPI* NCryptDecryptFn)(NCRYPT_PROV_HANDLE hProvider,
                                                 NCRYPT_KEY_HANDLE hKey, PBYTE pbInput,
                                                 DWORD cbInput, void* pPaddingInfo, PBYTE pbOutput,
                                                 DWORD cbOutput, DWORD* pcbResult, DWORD dwFlags);
// The answer is the status itself; there is no output argument.
typedef SECURITY_STATUS(WINAPI* NCryptIsAlgSupportedFn)(NCRYPT_PROV_HANDLE hProvider,
                                                        LPCWSTR pszAlgId, DWORD dwFlags);
// Returns the whole list at once, as one array with its element count, in contrast to EnumKeys,
// which returns one key per call.
typedef SECURITY_STATUS(WINAPI* NCryptEnumAlgorithmsFn)(NCRYPT_PROV_HANDLE hProvider,
                                                        DWORD dwAlgClass, DWORD* pdwAlgCount,
                                                        NCryptAlgorithmName** ppAlgList,
                                                        DWORD dwFlags);
// The position between calls lives in *ppEnumState, which is null on the first call. The caller
// frees each returned name and, at the end, the state as well, both through FreeBuffer.
typedef SECURITY_STATUS(WINAPI* NCryptEnumKeysFn)(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszScope,
                                                  NCryptKeyName** ppKeyName, PVOID* ppEnumState,
                                                  DWORD dwFlags);
// hImportKey is the key that decrypts the blob and is 0 for a blob in the clear, such as a public
// key.
typedef SECURITY_STATUS(WINAPI* NCryptImportKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                   NCRYPT_KEY_HANDLE hImportKey,
                                                   LPCWSTR pszBlobType,
                                                   NCryptBufferDesc* pParameterList,
                                                   NCRYPT_KEY_HANDLE* phKey, PBYTE pbData,
                                                   DWORD cbData, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI* NCryptExportKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                   NCRYPT_KEY_HANDLE hKey,
                                                   NCRYPT_KEY_HANDLE hExportKey,
                                                   LPCWSTR pszBlobType,
                                                   NCryptBufferDesc* pParameterList, PBYTE pbOutput,
                                                   DWORD cbOutput, DWORD* pcbResult, DWORD dwFlags);
// Takes a finished digest, not the message. The size of an RSA signature follows from the key and
// not from the hash: 256 bytes for 2048 bits.
typedef SECURITY_STATUS(WINAPI* NCryptSignHashFn)(NCRYPT_PROV_HANDLE hProvider,
                                                  NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo,
                                                  PBYTE pbHashValue, DWORD cbHashValue,
                                                  PBYTE pbSignature, DWORD cbSignature,
                                                  DWORD* pcbResult, DWORD dwFlags);
// The verdict is the returned status, with NTE_BAD_SIGNATURE for a mismatch, so a caller that
// ignores the status has verified nothing.
typedef SECURITY_STATUS(WINAPI* NCryptVerifySignatureFn)(NCRYPT_PROV_HANDLE hProvider,
                                                         NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo,
                                                         PBYTE pbHashValue, DWORD cbHashValue,
                                                         PBYTE pbSignature, DWORD cbSignature,
                                                         DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI* NCryptPromptUserFn)(NCRYPT_PROV_HANDLE hProvider,
                                                    NCRYPT_KEY_HANDLE hKey, LPCWSTR pszOperation,
                                                    DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI* NCryptNotifyChangeKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                         HANDLE* phEvent, DWORD dwFlags);
// First step of three: this call yields a secret handle, DeriveKey turns the secret into key
// bytes, and FreeSecret releases it.
typedef SECURITY_STATUS(WINAPI* NCryptSecretAgreementFn)(NCRYPT_PROV_HANDLE hProvider,
                                                         NCRYPT_KEY_HANDLE hPrivKey,
                                                         NCRYPT_KEY_HANDLE hPubKey,
                                                         NCRYPT_SECRET_HANDLE* phAgreedSecret,
                                                         DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI* NCryptDeriveKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                   NCRYPT_SECRET_HANDLE hSharedSecret,
                                                   LPCWSTR pwszKDF,
                                                   NCryptBufferDesc* pParameterList,
                                                   PBYTE pbDerivedKey, DWORD cbDerivedKey,
                                                   DWORD* pcbResult, ULONG dwFlags);
typedef SECURITY_STATUS(WINAPI* NCryptFreeSecretFn)(NCRYPT_PROV_HANDLE hProvider,
                                                    NCRYPT_SECRET_HANDLE hSharedSecret);

// Callers reach the entries by position, so the order is part of the binary interface. FinalizeKey
// and DeleteKey have the same signature: swapping them would compile and pass the size check
// below, yet delete keys that should be finalized.
typedef struct _NCRYPT_KEY_STORAGE_FUNCTION_TABLE {
  // Two 16-bit numbers, 4 bytes in all. On 64-bit targets 4 bytes of padding follow, so
  // OpenProvider lies at offset 8; on 32-bit targets it lies at offset 4.
  BCRYPT_INTERFACE_VERSION Version;
  NCryptOpenStorageProviderFn OpenProvider;
  NCryptOpenKeyFn OpenKey;
  NCryptCreatePersistedKeyFn CreatePersistedKey;
  NCryptGetProviderPropertyFn GetProviderProperty;
  NCryptGetKeyPropertyFn GetKeyProperty;
  NCryptSetProviderPropertyFn SetProviderProperty;
  NCryptSetKeyPropertyFn SetKeyProperty;
  NCryptFinalizeKeyFn FinalizeKey;
  NCryptDeleteKeyFn DeleteKey;
  NCryptFreeProviderFn FreeProvider;
  NCryptFreeKeyFn FreeKey;
  NCryptFreeBufferFn FreeBuffer;
  NCryptEncryptFn Encrypt;
  NCryptDecryptFn Decrypt;
  NCryptIsAlgSupportedFn IsAlgSupported;
  NCryptEnumAlgorithmsFn EnumAlgorithms;
  NCryptEnumKeysFn EnumKeys;
  NCryptImportKeyFn ImportKey;
  NCryptExportKeyFn ExportKey;
  NCryptSignHashFn SignHash;
  NCryptVerifySignatureFn VerifySignature;
  NCryptPromptUserFn PromptUser;
  NCryptNotifyChangeKeyFn NotifyChangeKey;
  NCryptSecretAgreementFn SecretAgreement;
  NCryptDeriveKeyFn DeriveKey;
  NCryptFreeSecretFn FreeSecret;
} NCRYPT_KEY_STORAGE_FUNCTION_TABLE;

// The hash function table.
typedef NTSTATUS(WINAPI* BCryptOpenAlgorithmProviderFn)(BCRYPT_ALG_HANDLE* phAlgorithm,
                                                        LPCWSTR pszAlgId, ULONG dwFlags);
// hObject may be an algorithm or a hash, both void pointers, so the object itself has to reveal
// its kind before it is cast.
typedef NTSTATUS(WINAPI* BCryptGetPropertyFn)(BCRYPT_HANDLE hObject, LPCWSTR pszProperty,
                                              PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult,
                                              ULONG dwFlags);
typedef NTSTATUS(WINAPI* BCryptSetPropertyFn)(BCRYPT_HANDLE hObject, LPCWSTR pszProperty,
                                              PUCHAR pbInput, ULONG cbInput, ULONG dwFlags);
typedef NTSTATUS(WINAPI* BCryptCloseAlgorithmProviderFn)(BCRYPT_ALG_HANDLE hAlgorithm,
                                                         ULONG dwFlags);
// pbHashObject is memory the caller may lend for the hash state, and pbSecret is the key of a
// keyed hash; each comes with its own length.
typedef NTSTATUS(WINAPI* BCryptCreateHashFn)(BCRYPT_ALG_HANDLE hAlgorithm,
                                             BCRYPT_HASH_HANDLE* phHash, PUCHAR pbHashObject,
                                             ULONG cbHashObject, PUCHAR pbSecret, ULONG cbSecret,
                                             ULONG dwFlags);
// May be called repeatedly; the digest depends on the joined input and not on how it was split.
typedef NTSTATUS(WINAPI* BCryptHashDataFn)(BCRYPT_HASH_HANDLE hHash, PUCHAR pbInput, ULONG cbInput,
                                           ULONG dwFlags);
typedef NTSTATUS(WINAPI* BCryptFinishHashFn)(BCRYPT_HASH_HANDLE hHash, PUCHAR pbOutput,
                                             ULONG cbOutput, ULONG dwFlags);
// Copies the running state, so that two messages with a common beginning can be finished
// separately without hashing that beginning twice.
typedef NTSTATUS(WINAPI* BCryptDuplicateHashFn)(BCRYPT_HASH_HANDLE hHash,
                                                BCRYPT_HASH_HANDLE* phNewHash, PUCHAR pbHashObject,
                                                ULONG cbHashObject, ULONG dwFlags);
typedef NTSTATUS(WINAPI* BCryptDestroyHashFn)(BCRYPT_HASH_HANDLE hHash);

// Also called by position: the version word and nine entries take ten pointer widths, 80 bytes on
// a 64-bit target.
typedef struct _BCRYPT_HASH_FUNCTION_TABLE {
  BCRYPT_INTERFACE_VERSION Version;
  BCryptOpenAlgorithmProviderFn OpenAlgorithmProvider;
  BCryptGetPropertyFn GetProperty;
  BCryptSetPropertyFn SetProperty;
  BCryptCloseAlgorithmProviderFn CloseAlgorithmProvider;
  BCryptCreateHashFn CreateHash;
  BCryptHashDataFn HashData;
  BCryptFinishHashFn FinishHash;
  BCryptDuplicateHashFn DuplicateHash;
  BCryptDestroyHashFn DestroyHash;
} BCRYPT_HASH_FUNCTION_TABLE;

#if !defined(_WIN32)
// The platform's hashing and random numbers; on Linux stand-ins built on libgcrypt that
// know the four SHA algorithms above and take no hash object buffer or secret.
extern "C" {
// Has an implementation name that the table type BCryptOpenAlgorithmProviderFn lacks, so this
// function cannot be placed in the table directly.
NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId,
                                            LPCWSTR pszImplementation, ULONG dwFlags);
NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG dwFlags);
NTSTATUS WINAPI BCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash,
                                 PUCHAR pbHashObject, ULONG cbHashObject, PUCHAR pbSecret,
                                 ULONG cbSecret, ULONG dwFlags);
NTSTATUS WINAPI BCryptHashData(BCRYPT_HASH_HANDLE hHash, PUCHAR pbInput, ULONG cbInput,
                               ULONG dwFlags);
NTSTATUS WINAPI BCryptFinishHash(BCRYPT_HASH_HANDLE hHash, PUCHAR pbOutput, ULONG cbOutput,
                                 ULONG dwFlags);
NTSTATUS WINAPI BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash);
NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer,
                                ULONG dwFlags);
}
#endif

// Registration with CNG. The Windows import library has both calls although the
// toolchain's bcrypt.h does not declare them; on Linux they keep a registration record in
// the registry stand-in.
extern "C" {
// C linkage keeps the names unmangled, as the import library has them. pReg is the root of the
// nested registration records, and CRYPT_OVERWRITE in dwFlags permits replacing an existing
// registration of the same name.
NTSTATUS WINAPI BCryptRegisterProvider(LPCWSTR pszProvider, ULONG dwFlags,
                                       PCRYPT_PROVIDER_REG pReg);
NTSTATUS WINAPI BCryptUnregisterProvider(LPCWSTR pszProvider);
}

// Natural layouts on every target: a version word and 26 entries of a pointer each; two
// DWORDs and three pointers; a count and a pointer (aligned to the pointer).
static_assert(sizeof(NCRYPT_KEY_STORAGE_FUNCTION_TABLE) == 27 * sizeof(void*),
              "version word and 26 entries");
// Two DWORDs fill 8 bytes, a multiple of either pointer size, so no padding arises: 8 + 3 * 8 = 32
// on 64-bit targets and 8 + 3 * 4 = 20 on 32-bit ones.
static_assert(sizeof(NCRYPT_UI_POLICY) == 8 + 3 * sizeof(void*), "two DWORDs, three texts");
// The 4-byte count is padded to 8 before an 8-byte pointer, giving 16; with 4-byte pointers the
// total is 8.
static_assert(sizeof(BCRYPT_OID_LIST) == 2 * sizeof(void*), "a count and a pointer");
// Reads as "if pointers have 4 bytes, the size is 20"; on 64-bit targets the first half is true
// and the check passes.
static_assert(sizeof(void*) != 4 || sizeof(NCRYPT_UI_POLICY) == 20, "32-bit layout");
