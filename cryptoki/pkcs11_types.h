// Our own declarations of the PKCS #11 v2.x types, constants and function list that the
// provider, the software token and the tests use, written from the published standard.
//
// Each platform's ABI: on Windows CK_ULONG is 32 bits and structures are packed on one
// byte; on Linux CK_ULONG is the native unsigned long with native alignment, so the
// software token is an ordinary Linux module.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------------------
// ABI: calling convention and structure packing. The only platform-aware lines here.
#if defined(_WIN32)
// The system headers rename CreateMutex and its kin by macro; seeing them first gives
// the fields of CK_C_INITIALIZE_ARGS the same spelling in every file.
#include "platform/win32.h"
// On 32-bit x86 caller and callee must agree on who clears the stack, so the function pointers
// below name the convention instead of following the compiler's default; 64-bit Windows has one
// convention and ignores the keyword.
#define QZR_CK_CALL __cdecl
#define QZR_CK_PACK_PUSH _Pragma("pack(push, cryptoki, 1)")
#define QZR_CK_PACK_POP _Pragma("pack(pop, cryptoki)")
#else
#define QZR_CK_CALL
#define QZR_CK_PACK_PUSH
#define QZR_CK_PACK_POP
#endif

// Opened after the includes, so the system headers keep their own layout. Structures from here to
// QZR_CK_PACK_POP get one-byte packing on Windows; one declared after the pop would have other
// offsets than the module expects.
QZR_CK_PACK_PUSH

// ---------------------------------------------------------------------------------------
// Basic types.
typedef unsigned char CK_BYTE;
typedef CK_BYTE CK_CHAR;
typedef CK_BYTE CK_UTF8CHAR;
// One byte wide. A boolean attribute therefore has ulValueLen 1, and its value must be held in a
// CK_BBOOL variable: CK_TRUE is an int literal, and its sizeof is 4.
typedef CK_BYTE CK_BBOOL;
// Four bytes on Windows and eight on 64-bit Linux, so a size_t stored in it can lose its upper
// half on 64-bit Windows: 0x100000001 becomes 1. Check the range before narrowing.
typedef unsigned long CK_ULONG;
typedef long CK_LONG;
typedef CK_ULONG CK_FLAGS;
// Handles, flags, slot numbers and return values are one and the same C++ type. The compiler
// accepts swapped arguments, and overloads cannot tell them apart, so the order has to be checked
// by eye.
typedef CK_ULONG CK_RV;

typedef CK_BYTE* CK_BYTE_PTR;
typedef CK_CHAR* CK_CHAR_PTR;
typedef CK_UTF8CHAR* CK_UTF8CHAR_PTR;
typedef CK_ULONG* CK_ULONG_PTR;
typedef void* CK_VOID_PTR;
typedef CK_VOID_PTR* CK_VOID_PTR_PTR;

typedef CK_ULONG CK_SLOT_ID;
typedef CK_SLOT_ID* CK_SLOT_ID_PTR;
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_SESSION_HANDLE* CK_SESSION_HANDLE_PTR;
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_OBJECT_HANDLE* CK_OBJECT_HANDLE_PTR;
typedef CK_ULONG CK_OBJECT_CLASS;
typedef CK_OBJECT_CLASS* CK_OBJECT_CLASS_PTR;
typedef CK_ULONG CK_HW_FEATURE_TYPE;
typedef CK_ULONG CK_KEY_TYPE;
typedef CK_ULONG CK_CERTIFICATE_TYPE;
typedef CK_ULONG CK_ATTRIBUTE_TYPE;
typedef CK_ULONG CK_MECHANISM_TYPE;
typedef CK_MECHANISM_TYPE* CK_MECHANISM_TYPE_PTR;
typedef CK_ULONG CK_USER_TYPE;
typedef CK_ULONG CK_STATE;
typedef CK_ULONG CK_NOTIFICATION;
typedef CK_ULONG CK_RSA_PKCS_MGF_TYPE;
typedef CK_RSA_PKCS_MGF_TYPE* CK_RSA_PKCS_MGF_TYPE_PTR;
typedef CK_ULONG CK_RSA_PKCS_OAEP_SOURCE_TYPE;
typedef CK_RSA_PKCS_OAEP_SOURCE_TYPE* CK_RSA_PKCS_OAEP_SOURCE_TYPE_PTR;

#define CK_TRUE 1
#define CK_FALSE 0
#define CK_INVALID_HANDLE 0UL
// All bits set at the width of CK_ULONG: 0xFFFFFFFF on Windows, 0xFFFFFFFFFFFFFFFF on 64-bit
// Linux. C_GetAttributeValue puts it in ulValueLen for a value it cannot give, so compare before
// using a length as a buffer size.
#define CK_UNAVAILABLE_INFORMATION (~0UL)
#define CK_EFFECTIVELY_INFINITE 0UL

// ---------------------------------------------------------------------------------------
// Structures.
typedef struct CK_VERSION {
  CK_BYTE major;
  CK_BYTE minor;
} CK_VERSION;
typedef CK_VERSION* CK_VERSION_PTR;

// Packed, it is 2 + 32 + 4 + 32 + 2 = 72 bytes. With native 64-bit alignment flags moves from
// offset 34 to 40 and the whole grows to 88.
typedef struct CK_INFO {
  CK_VERSION cryptokiVersion;
  // Text fields such as this one are padded with blanks and carry no terminating zero, so read
  // them by array size, not with strlen, and trim the trailing blanks.
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_UTF8CHAR libraryDescription[32];
  CK_VERSION libraryVersion;
} CK_INFO;
typedef CK_INFO* CK_INFO_PTR;

typedef struct CK_SLOT_INFO {
  CK_UTF8CHAR slotDescription[64];
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
} CK_SLOT_INFO;
typedef CK_SLOT_INFO* CK_SLOT_INFO_PTR;

// The four texts take 96 bytes, flags and the ten counts 44, the two versions 4 and utcTime 16:
// the 160 that the assertion below expects on Windows.
typedef struct CK_TOKEN_INFO {
  CK_UTF8CHAR label[32];
  CK_UTF8CHAR manufacturerID[32];
  CK_UTF8CHAR model[16];
  CK_CHAR serialNumber[16];
  CK_FLAGS flags;
  CK_ULONG ulMaxSessionCount;
  CK_ULONG ulSessionCount;
  CK_ULONG ulMaxRwSessionCount;
  CK_ULONG ulRwSessionCount;
  CK_ULONG ulMaxPinLen;
  CK_ULONG ulMinPinLen;
  CK_ULONG ulTotalPublicMemory;
  CK_ULONG ulFreePublicMemory;
  CK_ULONG ulTotalPrivateMemory;
  CK_ULONG ulFreePrivateMemory;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
  CK_CHAR utcTime[16];
} CK_TOKEN_INFO;
typedef CK_TOKEN_INFO* CK_TOKEN_INFO_PTR;

typedef struct CK_SESSION_INFO {
  CK_SLOT_ID slotID;
  CK_STATE state;
  CK_FLAGS flags;
  CK_ULONG ulDeviceError;
} CK_SESSION_INFO;
typedef CK_SESSION_INFO* CK_SESSION_INFO_PTR;

// Used both ways: in a search or creation template the caller supplies value and length, while in
// C_GetAttributeValue the module fills the buffer and rewrites ulValueLen. With pValue null that
// call reports just the length, which is how a buffer is sized first.
typedef struct CK_ATTRIBUTE {
  CK_ATTRIBUTE_TYPE type;
  // Borrowed memory: the structure owns nothing, so the buffer must outlive the call. Packing
  // leaves this pointer at offset 4 on Windows, so a 64-bit build may not assume that it is 8-byte
  // aligned.
  CK_VOID_PTR pValue;
  // Counted in bytes, also for numbers and arrays: a CK_ULONG value has length sizeof(CK_ULONG), 4
  // on Windows and 8 on 64-bit Linux.
  CK_ULONG ulValueLen;
} CK_ATTRIBUTE;
typedef CK_ATTRIBUTE* CK_ATTRIBUTE_PTR;

typedef struct CK_DATE {
  CK_CHAR year[4];
  CK_CHAR month[2];
  CK_CHAR day[2];
} CK_DATE;

// A mechanism without a parameter takes pParameter null and ulParameterLen 0. Otherwise the length
// is the size of the parameter structure, so one laid out with other packing can be refused with
// CKR_MECHANISM_PARAM_INVALID.
typedef struct CK_MECHANISM {
  CK_MECHANISM_TYPE mechanism;
  CK_VOID_PTR pParameter;
  CK_ULONG ulParameterLen;
} CK_MECHANISM;
typedef CK_MECHANISM* CK_MECHANISM_PTR;

typedef struct CK_MECHANISM_INFO {
  // The unit depends on the mechanism: RSA and EC sizes are in bits, while AES sizes are in bytes,
  // so 32 there is a 256-bit key.
  CK_ULONG ulMinKeySize;
  CK_ULONG ulMaxKeySize;
  CK_FLAGS flags;
} CK_MECHANISM_INFO;
typedef CK_MECHANISM_INFO* CK_MECHANISM_INFO_PTR;

// hashAlg and mgf are set separately: a caller wanting SHA-256 throughout needs both CKM_SHA256
// and CKG_MGF1_SHA256. Without a label, pSourceData is null and ulSourceDataLen 0.
typedef struct CK_RSA_PKCS_OAEP_PARAMS {
  CK_MECHANISM_TYPE hashAlg;
  CK_RSA_PKCS_MGF_TYPE mgf;
  CK_RSA_PKCS_OAEP_SOURCE_TYPE source;
  CK_VOID_PTR pSourceData;
  CK_ULONG ulSourceDataLen;
} CK_RSA_PKCS_OAEP_PARAMS;
typedef CK_RSA_PKCS_OAEP_PARAMS* CK_RSA_PKCS_OAEP_PARAMS_PTR;

typedef struct CK_RSA_PKCS_PSS_PARAMS {
  CK_MECHANISM_TYPE hashAlg;
  CK_RSA_PKCS_MGF_TYPE mgf;
  // Salt length in bytes. The encoded block must hold hash, salt and two more bytes: with a
  // 2048-bit key and SHA-256 the salt is at most 256 - 32 - 2 = 222. A salt as long as the hash,
  // 32, is the usual choice.
  CK_ULONG sLen;
} CK_RSA_PKCS_PSS_PARAMS;
typedef CK_RSA_PKCS_PSS_PARAMS* CK_RSA_PKCS_PSS_PARAMS_PTR;

// Callbacks.
typedef CK_RV(QZR_CK_CALL* CK_NOTIFY)(CK_SESSION_HANDLE hSession, CK_NOTIFICATION event,
                                      CK_VOID_PTR pApplication);
typedef CK_RV(QZR_CK_CALL* CK_CREATEMUTEX)(CK_VOID_PTR_PTR ppMutex);
typedef CK_RV(QZR_CK_CALL* CK_DESTROYMUTEX)(CK_VOID_PTR pMutex);
typedef CK_RV(QZR_CK_CALL* CK_LOCKMUTEX)(CK_VOID_PTR pMutex);
typedef CK_RV(QZR_CK_CALL* CK_UNLOCKMUTEX)(CK_VOID_PTR pMutex);

// Either all four mutex functions are given or none is. With none, CKF_OS_LOCKING_OK asks the
// module to lock with the system's primitives; without that flag too, the application promises not
// to call from several threads at once.
typedef struct CK_C_INITIALIZE_ARGS {
  CK_CREATEMUTEX CreateMutex;
  CK_DESTROYMUTEX DestroyMutex;
  CK_LOCKMUTEX LockMutex;
  CK_UNLOCKMUTEX UnlockMutex;
  CK_FLAGS flags;
  // Must be null. On 64-bit Windows it sits at offset 36, after four 8-byte pointers and the
  // 4-byte flags, and the structure is 44 bytes; native 64-bit alignment puts it at 40.
  CK_VOID_PTR pReserved;
} CK_C_INITIALIZE_ARGS;
typedef CK_C_INITIALIZE_ARGS* CK_C_INITIALIZE_ARGS_PTR;

// ---------------------------------------------------------------------------------------
// The function list, in the standard's order. Each entry's type is CK_C_<name>.
struct CK_FUNCTION_LIST;
// Declared ahead of its body because CK_C_GetFunctionList takes a pointer to it and is itself the
// type of one of its members.
typedef struct CK_FUNCTION_LIST CK_FUNCTION_LIST;
typedef CK_FUNCTION_LIST* CK_FUNCTION_LIST_PTR;
typedef CK_FUNCTION_LIST_PTR* CK_FUNCTION_LIST_PTR_PTR;

// pInitArgs points to a CK_C_INITIALIZE_ARGS, or is null for single-threaded use.
// CKR_CRYPTOKI_ALREADY_INITIALIZED means that another user in the process came first, and a later
// C_Finalize would end the library for them as well.
typedef CK_RV(QZR_CK_CALL* CK_C_Initialize)(CK_VOID_PTR pInitArgs);
typedef CK_RV(QZR_CK_CALL* CK_C_Finalize)(CK_VOID_PTR pReserved);
typedef CK_RV(QZR_CK_CALL* CK_C_GetInfo)(CK_INFO_PTR pInfo);
// Gives the address of a table owned by the module: do not free it, and do not call through it
// once the module is unloaded.
typedef CK_RV(QZR_CK_CALL* CK_C_GetFunctionList)(CK_FUNCTION_LIST_PTR_PTR ppFunctionList);
typedef CK_RV(QZR_CK_CALL* CK_C_GetSlotList)(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                                             CK_ULONG_PTR pulCount);
typedef CK_RV(QZR_CK_CALL* CK_C_GetSlotInfo)(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);
typedef CK_RV(QZR_CK_CALL* CK_C_GetTokenInfo)(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
typedef CK_RV(QZR_CK_CALL* CK_C_GetMechanismList)(CK_SLOT_ID slotID,
                                                  CK_MECHANISM_TYPE_PTR pMechanismList,
                                                  CK_ULONG_PTR pulCount);
typedef CK_RV(QZR_CK_CALL* CK_C_GetMechanismInfo)(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                                  CK_MECHANISM_INFO_PTR pInfo);
typedef CK_RV(QZR_CK_CALL* CK_C_InitToken)(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin,
                                           CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel);
typedef CK_RV(QZR_CK_CALL* CK_C_InitPIN)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin,
                                         CK_ULONG ulPinLen);
typedef CK_RV(QZR_CK_CALL* CK_C_SetPIN)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin,
                                        CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
                                        CK_ULONG ulNewLen);
// flags must include CKF_SERIAL_SESSION, or the module answers CKR_SESSION_PARALLEL_NOT_SUPPORTED;
// CKF_RW_SESSION is needed to change token objects. Notify may be null, and pApplication is handed
// back to it unchanged.
typedef CK_RV(QZR_CK_CALL* CK_C_OpenSession)(CK_SLOT_ID slotID, CK_FLAGS flags,
                                             CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                                             CK_SESSION_HANDLE_PTR phSession);
typedef CK_RV(QZR_CK_CALL* CK_C_CloseSession)(CK_SESSION_HANDLE hSession);
typedef CK_RV(QZR_CK_CALL* CK_C_CloseAllSessions)(CK_SLOT_ID slotID);
typedef CK_RV(QZR_CK_CALL* CK_C_GetSessionInfo)(CK_SESSION_HANDLE hSession,
                                                CK_SESSION_INFO_PTR pInfo);
typedef CK_RV(QZR_CK_CALL* CK_C_GetOperationState)(CK_SESSION_HANDLE hSession,
                                                   CK_BYTE_PTR pOperationState,
                                                   CK_ULONG_PTR pulOperationStateLen);
typedef CK_RV(QZR_CK_CALL* CK_C_SetOperationState)(CK_SESSION_HANDLE hSession,
                                                   CK_BYTE_PTR pOperationState,
                                                   CK_ULONG ulOperationStateLen,
                                                   CK_OBJECT_HANDLE hEncryptionKey,
                                                   CK_OBJECT_HANDLE hAuthenticationKey);
// Takes effect for all sessions the application has with the token. On a token with
// CKF_PROTECTED_AUTHENTICATION_PATH pPin may be null with ulPinLen 0, and the PIN is then entered
// on the device.
typedef CK_RV(QZR_CK_CALL* CK_C_Login)(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType,
                                       CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
typedef CK_RV(QZR_CK_CALL* CK_C_Logout)(CK_SESSION_HANDLE hSession);
typedef CK_RV(QZR_CK_CALL* CK_C_CreateObject)(CK_SESSION_HANDLE hSession,
                                              CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                              CK_OBJECT_HANDLE_PTR phObject);
typedef CK_RV(QZR_CK_CALL* CK_C_CopyObject)(CK_SESSION_HANDLE hSession,
                                            CK_OBJECT_HANDLE hObject,
                                            CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                            CK_OBJECT_HANDLE_PTR phNewObject);
typedef CK_RV(QZR_CK_CALL* CK_C_DestroyObject)(CK_SESSION_HANDLE hSession,
                                               CK_OBJECT_HANDLE hObject);
typedef CK_RV(QZR_CK_CALL* CK_C_GetObjectSize)(CK_SESSION_HANDLE hSession,
                                               CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize);
// The module goes through the whole template even if one entry fails, so after
// CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID or CKR_BUFFER_TOO_SMALL the other entries
// can still be used; check each ulValueLen for CK_UNAVAILABLE_INFORMATION.
typedef CK_RV(QZR_CK_CALL* CK_C_GetAttributeValue)(CK_SESSION_HANDLE hSession,
                                                   CK_OBJECT_HANDLE hObject,
                                                   CK_ATTRIBUTE_PTR pTemplate,
                                                   CK_ULONG ulCount);
typedef CK_RV(QZR_CK_CALL* CK_C_SetAttributeValue)(CK_SESSION_HANDLE hSession,
                                                   CK_OBJECT_HANDLE hObject,
                                                   CK_ATTRIBUTE_PTR pTemplate,
                                                   CK_ULONG ulCount);
// An object must match every attribute in the template, and ulCount 0 matches all objects the
// session can see.
typedef CK_RV(QZR_CK_CALL* CK_C_FindObjectsInit)(CK_SESSION_HANDLE hSession,
                                                 CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
// Each call continues where the last one stopped and reports a count of 0 at the end. FindObjects
// makes a single call, so matches past its limit are not fetched.
typedef CK_RV(QZR_CK_CALL* CK_C_FindObjects)(CK_SESSION_HANDLE hSession,
                                             CK_OBJECT_HANDLE_PTR phObject,
                                             CK_ULONG ulMaxObjectCount,
                                             CK_ULONG_PTR pulObjectCount);
typedef CK_RV(QZR_CK_CALL* CK_C_FindObjectsFinal)(CK_SESSION_HANDLE hSession);
// Encrypt, decrypt, digest, sign and verify share one pattern: Init picks the mechanism and,
// except for a digest, the key; then either the single-call function or Update steps with a Final
// complete the operation.
typedef CK_RV(QZR_CK_CALL* CK_C_EncryptInit)(CK_SESSION_HANDLE hSession,
                                             CK_MECHANISM_PTR pMechanism,
                                             CK_OBJECT_HANDLE hKey);
// A null output pointer asks for the length and keeps the operation active, as
// CKR_BUFFER_TOO_SMALL does. Any other result ends it, so a retry after a different error must
// start again at Init.
typedef CK_RV(QZR_CK_CALL* CK_C_Encrypt)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                                         CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                                         CK_ULONG_PTR pulEncryptedDataLen);
typedef CK_RV(QZR_CK_CALL* CK_C_EncryptUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                               CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                                               CK_ULONG_PTR pulEncryptedPartLen);
typedef CK_RV(QZR_CK_CALL* CK_C_EncryptFinal)(CK_SESSION_HANDLE hSession,
                                              CK_BYTE_PTR pLastEncryptedPart,
                                              CK_ULONG_PTR pulLastEncryptedPartLen);
typedef CK_RV(QZR_CK_CALL* CK_C_DecryptInit)(CK_SESSION_HANDLE hSession,
                                             CK_MECHANISM_PTR pMechanism,
                                             CK_OBJECT_HANDLE hKey);
typedef CK_RV(QZR_CK_CALL* CK_C_Decrypt)(CK_SESSION_HANDLE hSession,
                                         CK_BYTE_PTR pEncryptedData,
                                         CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData,
                                         CK_ULONG_PTR pulDataLen);
typedef CK_RV(QZR_CK_CALL* CK_C_DecryptUpdate)(CK_SESSION_HANDLE hSession,
                                               CK_BYTE_PTR pEncryptedPart,
                                               CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                               CK_ULONG_PTR pulPartLen);
typedef CK_RV(QZR_CK_CALL* CK_C_DecryptFinal)(CK_SESSION_HANDLE hSession,
                                              CK_BYTE_PTR pLastPart,
                                              CK_ULONG_PTR pulLastPartLen);
typedef CK_RV(QZR_CK_CALL* CK_C_DigestInit)(CK_SESSION_HANDLE hSession,
                                            CK_MECHANISM_PTR pMechanism);
typedef CK_RV(QZR_CK_CALL* CK_C_Digest)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                                        CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                                        CK_ULONG_PTR pulDigestLen);
typedef CK_RV(QZR_CK_CALL* CK_C_DigestUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                              CK_ULONG ulPartLen);
typedef CK_RV(QZR_CK_CALL* CK_C_DigestKey)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey);
typedef CK_RV(QZR_CK_CALL* CK_C_DigestFinal)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest,
                                             CK_ULONG_PTR pulDigestLen);
typedef CK_RV(QZR_CK_CALL* CK_C_SignInit)(CK_SESSION_HANDLE hSession,
                                          CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
typedef CK_RV(QZR_CK_CALL* CK_C_Sign)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                                      CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                                      CK_ULONG_PTR pulSignatureLen);
typedef CK_RV(QZR_CK_CALL* CK_C_SignUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                            CK_ULONG ulPartLen);
typedef CK_RV(QZR_CK_CALL* CK_C_SignFinal)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                           CK_ULONG_PTR pulSignatureLen);
typedef CK_RV(QZR_CK_CALL* CK_C_SignRecoverInit)(CK_SESSION_HANDLE hSession,
                                                 CK_MECHANISM_PTR pMechanism,
                                                 CK_OBJECT_HANDLE hKey);
typedef CK_RV(QZR_CK_CALL* CK_C_SignRecover)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                                             CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                                             CK_ULONG_PTR pulSignatureLen);
typedef CK_RV(QZR_CK_CALL* CK_C_VerifyInit)(CK_SESSION_HANDLE hSession,
                                            CK_MECHANISM_PTR pMechanism,
                                            CK_OBJECT_HANDLE hKey);
// ulSignatureLen goes in by value, unlike in C_Sign, as nothing is written back. There is no
// length query here: the call ends the operation whether the signature is good or not.
typedef CK_RV(QZR_CK_CALL* CK_C_Verify)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                                        CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                                        CK_ULONG ulSignatureLen);
typedef CK_RV(QZR_CK_CALL* CK_C_VerifyUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                              CK_ULONG ulPartLen);
typedef CK_RV(QZR_CK_CALL* CK_C_VerifyFinal)(CK_SESSION_HANDLE hSession,
                                             CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
typedef CK_RV(QZR_CK_CALL* CK_C_VerifyRecoverInit)(CK_SESSION_HANDLE hSession,
                                                   CK_MECHANISM_PTR pMechanism,
                                                   CK_OBJECT_HANDLE hKey);
typedef CK_RV(QZR_CK_CALL* CK_C_VerifyRecover)(CK_SESSION_HANDLE hSession,
                                               CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,
                                               CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen);
typedef CK_RV(QZR_CK_CALL* CK_C_DigestEncryptUpdate)(CK_SESSION_HANDLE hSession,
                                                     CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                                     CK_BYTE_PTR pEncryptedPart,
                                                     CK_ULONG_PTR pulEncryptedPartLen);
typedef CK_RV(QZR_CK_CALL* CK_C_DecryptDigestUpdate)(CK_SESSION_HANDLE hSession,
                                                     CK_BYTE_PTR pEncryptedPart,
                                                     CK_ULONG ulEncryptedPartLen,
                                                     CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
typedef CK_RV(QZR_CK_CALL* CK_C_SignEncryptUpdate)(CK_SESSION_HANDLE hSession,
                                                   CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                                   CK_BYTE_PTR pEncryptedPart,
                                                   CK_ULONG_PTR pulEncryptedPartLen);
typedef CK_RV(QZR_CK_CALL* CK_C_DecryptVerifyUpdate)(CK_SESSION_HANDLE hSession,
                                                     CK_BYTE_PTR pEncryptedPart,
                                                     CK_ULONG ulEncryptedPartLen,
                                                     CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
typedef CK_RV(QZR_CK_CALL* CK_C_GenerateKey)(CK_SESSION_HANDLE hSession,
                                             CK_MECHANISM_PTR pMechanism,
                                             CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                             CK_OBJECT_HANDLE_PTR phKey);
typedef CK_RV(QZR_CK_CALL* CK_C_GenerateKeyPair)(
    CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
    CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
    CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
    CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey);
typedef CK_RV(QZR_CK_CALL* CK_C_WrapKey)(CK_SESSION_HANDLE hSession,
                                         CK_MECHANISM_PTR pMechanism,
                                         CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey,
                                         CK_BYTE_PTR pWrappedKey,
                                         CK_ULONG_PTR pulWrappedKeyLen);
typedef CK_RV(QZR_CK_CALL* CK_C_UnwrapKey)(CK_SESSION_HANDLE hSession,
                                           CK_MECHANISM_PTR pMechanism,
                                           CK_OBJECT_HANDLE hUnwrappingKey,
                                           CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen,
                                           CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount,
                                           CK_OBJECT_HANDLE_PTR phKey);
typedef CK_RV(QZR_CK_CALL* CK_C_DeriveKey)(CK_SESSION_HANDLE hSession,
                                           CK_MECHANISM_PTR pMechanism,
                                           CK_OBJECT_HANDLE hBaseKey,
                                           CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount,
                                           CK_OBJECT_HANDLE_PTR phKey);
typedef CK_RV(QZR_CK_CALL* CK_C_SeedRandom)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed,
                                            CK_ULONG ulSeedLen);
typedef CK_RV(QZR_CK_CALL* CK_C_GenerateRandom)(CK_SESSION_HANDLE hSession,
                                                CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen);
// This entry and C_CancelFunction keep their places in the table although they serve no parallel
// sessions: they answer CKR_FUNCTION_NOT_PARALLEL, and dropping them would shift
// C_WaitForSlotEvent.
typedef CK_RV(QZR_CK_CALL* CK_C_GetFunctionStatus)(CK_SESSION_HANDLE hSession);
typedef CK_RV(QZR_CK_CALL* CK_C_CancelFunction)(CK_SESSION_HANDLE hSession);
typedef CK_RV(QZR_CK_CALL* CK_C_WaitForSlotEvent)(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot,
                                                  CK_VOID_PTR pReserved);

// The module fills this table and the program reads it by position, so order, number and size of
// the members are a binary contract: moving one line sends calls to the wrong function. The
// members are plain function pointers, which lets FindObjects name an entry as
// &CK_FUNCTION_LIST::C_FindObjects and leave the call to CallCryptoki.
struct CK_FUNCTION_LIST {
  CK_VERSION version;
  CK_C_Initialize C_Initialize;
  CK_C_Finalize C_Finalize;
  CK_C_GetInfo C_GetInfo;
  CK_C_GetFunctionList C_GetFunctionList;
  CK_C_GetSlotList C_GetSlotList;
  CK_C_GetSlotInfo C_GetSlotInfo;
  CK_C_GetTokenInfo C_GetTokenInfo;
  CK_C_GetMechanismList C_GetMechanismList;
  CK_C_GetMechanismInfo C_GetMechanismInfo;
  CK_C_InitToken C_InitToken;
  CK_C_InitPIN C_InitPIN;
  CK_C_SetPIN C_SetPIN;
  CK_C_OpenSession C_OpenSession;
  CK_C_CloseSession C_CloseSession;
  CK_C_CloseAllSessions C_CloseAllSessions;
  CK_C_GetSessionInfo C_GetSessionInfo;
  CK_C_GetOperationState C_GetOperationState;
  CK_C_SetOperationState C_SetOperationState;
  CK_C_Login C_Login;
  CK_C_Logout C_Logout;
  CK_C_CreateObject C_CreateObject;
  CK_C_CopyObject C_CopyObject;
  CK_C_DestroyObject C_DestroyObject;
  CK_C_GetObjectSize C_GetObjectSize;
  CK_C_GetAttributeValue C_GetAttributeValue;
  CK_C_SetAttributeValue C_SetAttributeValue;
  CK_C_FindObjectsInit C_FindObjectsInit;
  CK_C_FindObjects C_FindObjects;
  CK_C_FindObjectsFinal C_FindObjectsFinal;
  CK_C_EncryptInit C_EncryptInit;
  CK_C_Encrypt C_Encrypt;
  CK_C_EncryptUpdate C_EncryptUpdate;
  CK_C_EncryptFinal C_EncryptFinal;
  CK_C_DecryptInit C_DecryptInit;
  CK_C_Decrypt C_Decrypt;
  CK_C_DecryptUpdate C_DecryptUpdate;
  CK_C_DecryptFinal C_DecryptFinal;
  CK_C_DigestInit C_DigestInit;
  CK_C_Digest C_Digest;
  CK_C_DigestUpdate C_DigestUpdate;
  CK_C_DigestKey C_DigestKey;
  CK_C_DigestFinal C_DigestFinal;
  CK_C_SignInit C_SignInit;
  CK_C_Sign C_Sign;
  CK_C_SignUpdate C_SignUpdate;
  CK_C_SignFinal C_SignFinal;
  CK_C_SignRecoverInit C_SignRecoverInit;
  CK_C_SignRecover C_SignRecover;
  CK_C_VerifyInit C_VerifyInit;
  CK_C_Verify C_Verify;
  CK_C_VerifyUpdate C_VerifyUpdate;
  CK_C_VerifyFinal C_VerifyFinal;
  CK_C_VerifyRecoverInit C_VerifyRecoverInit;
  CK_C_VerifyRecover C_VerifyRecover;
  CK_C_DigestEncryptUpdate C_DigestEncryptUpdate;
  CK_C_DecryptDigestUpdate C_DecryptDigestUpdate;
  CK_C_SignEncryptUpdate C_SignEncryptUpdate;
  CK_C_DecryptVerifyUpdate C_DecryptVerifyUpdate;
  CK_C_GenerateKey C_GenerateKey;
  CK_C_GenerateKeyPair C_GenerateKeyPair;
  CK_C_WrapKey C_WrapKey;
  CK_C_UnwrapKey C_UnwrapKey;
  CK_C_DeriveKey C_DeriveKey;
  CK_C_SeedRandom C_SeedRandom;
  CK_C_GenerateRandom C_GenerateRandom;
  CK_C_GetFunctionStatus C_GetFunctionStatus;
  CK_C_CancelFunction C_CancelFunction;
  CK_C_WaitForSlotEvent C_WaitForSlotEvent;
};

QZR_CK_PACK_POP

// Number of function pointers in CK_FUNCTION_LIST.
#define QZR_CK_FUNCTION_COUNT 68

#if defined(__cplusplus)
#if defined(_WIN32)
// Windows is LLP64 on both bitnesses: CK_ULONG stays 32 bits, pointers are the word, and
// every structure is packed on one byte, so a pointer may follow a byte unaligned.
static_assert(sizeof(CK_ULONG) == 4, "CK_ULONG is 32 bits on Windows");
// The two texts, flags and two versions: 64 + 32 + 4 + 2 + 2.
static_assert(sizeof(CK_SLOT_INFO) == 104, "CK_SLOT_INFO is 104 bytes on Windows");
static_assert(sizeof(CK_TOKEN_INFO) == 160, "CK_TOKEN_INFO is 160 bytes on Windows");
static_assert(sizeof(CK_INFO) == 72, "CK_INFO is 72 bytes on Windows");
// 12 bytes on 32-bit and 16 on 64-bit. Without packing the 64-bit size would be 24, and the module
// would look for the second entry of a template at the wrong address.
static_assert(sizeof(CK_ATTRIBUTE) == 8 + sizeof(void*),
              "CK_ATTRIBUTE is two 32-bit fields around a pointer, packed");
static_assert(sizeof(CK_MECHANISM) == 8 + sizeof(void*),
              "CK_MECHANISM is two 32-bit fields around a pointer, packed");
static_assert(sizeof(CK_RSA_PKCS_OAEP_PARAMS) == 16 + sizeof(void*),
              "the OAEP parameter block is four 32-bit fields and a pointer, packed");
static_assert(sizeof(CK_RSA_PKCS_PSS_PARAMS) == 12, "the PSS parameter block is 12 bytes");
// Catches a lost QZR_CK_PACK_PUSH: padding would move this offset to 4 or 8, and calls through the
// table would go astray.
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 2,
              "function pointers start at byte 2, right after the version");
// That is 2 + 8 * 68 = 546 bytes on 64-bit and 2 + 4 * 68 = 274 on 32-bit.
static_assert(sizeof(CK_FUNCTION_LIST) == 2 + sizeof(void*) * QZR_CK_FUNCTION_COUNT,
              "the function list is packed");
#if !defined(_WIN64)
static_assert(sizeof(void*) == 4, "a 32-bit Windows module");
static_assert(sizeof(CK_ATTRIBUTE) == 12 && sizeof(CK_RSA_PKCS_OAEP_PARAMS) == 20,
              "the 32-bit records");
#else
static_assert(sizeof(void*) == 8, "a 64-bit Windows module");
#endif
#endif
// Stands outside the Windows block, so the Linux build is checked too. From the first pointer to
// the last are 67 steps: on 64-bit Windows the last is at 2 + 67 * 8 = 538, on 64-bit Linux at 8 +
// 536 = 544. Adding or dropping a member without changing the count stops the build.
static_assert(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent) ==
                  offsetof(CK_FUNCTION_LIST, C_Initialize) +
                      (QZR_CK_FUNCTION_COUNT - 1) * sizeof(CK_C_Initialize),
              "every entry of the function list is present, in order");
#endif

// ---------------------------------------------------------------------------------------
// Return values.
#define CKR_OK 0x00000000UL
// The numbers cross the module boundary, so they cannot be reassigned. A module may also return a
// number that has no name here, so code that switches on these values needs a default case.
#define CKR_CANCEL 0x00000001UL
#define CKR_HOST_MEMORY 0x00000002UL
#define CKR_SLOT_ID_INVALID 0x00000003UL
#define CKR_GENERAL_ERROR 0x00000005UL
#define CKR_FUNCTION_FAILED 0x00000006UL
#define CKR_ARGUMENTS_BAD 0x00000007UL
#define CKR_NO_EVENT 0x00000008UL
#define CKR_NEED_TO_CREATE_THREADS 0x00000009UL
#define CKR_CANT_LOCK 0x0000000AUL
#define CKR_ATTRIBUTE_READ_ONLY 0x00000010UL
#define CKR_ATTRIBUTE_SENSITIVE 0x00000011UL
#define CKR_ATTRIBUTE_TYPE_INVALID 0x00000012UL
#define CKR_ATTRIBUTE_VALUE_INVALID 0x00000013UL
#define CKR_ACTION_PROHIBITED 0x0000001BUL
#define CKR_DATA_INVALID 0x00000020UL
#define CKR_DATA_LEN_RANGE 0x00000021UL
#define CKR_DEVICE_ERROR 0x00000030UL
#define CKR_DEVICE_MEMORY 0x00000031UL
#define CKR_DEVICE_REMOVED 0x00000032UL
#define CKR_ENCRYPTED_DATA_INVALID 0x00000040UL
#define CKR_ENCRYPTED_DATA_LEN_RANGE 0x00000041UL
#define CKR_FUNCTION_CANCELED 0x00000050UL
#define CKR_FUNCTION_NOT_PARALLEL 0x00000051UL
// A module that lacks a function still fills its table entry, with a stub that returns this value,
// so support shows in the answer and not in a null pointer.
#define CKR_FUNCTION_NOT_SUPPORTED 0x00000054UL
#define CKR_KEY_HANDLE_INVALID 0x00000060UL
#define CKR_KEY_SIZE_RANGE 0x00000062UL
#define CKR_KEY_TYPE_INCONSISTENT 0x00000063UL
#define CKR_KEY_NOT_NEEDED 0x00000064UL
#define CKR_KEY_CHANGED 0x00000065UL
#define CKR_KEY_NEEDED 0x00000066UL
#define CKR_KEY_INDIGESTIBLE 0x00000067UL
#define CKR_KEY_FUNCTION_NOT_PERMITTED 0x00000068UL
#define CKR_KEY_NOT_WRAPPABLE 0x00000069UL
#define CKR_KEY_UNEXTRACTABLE 0x0000006AUL
#define CKR_MECHANISM_INVALID 0x00000070UL
#define CKR_MECHANISM_PARAM_INVALID 0x00000071UL
#define CKR_OBJECT_HANDLE_INVALID 0x00000082UL
#define CKR_OPERATION_ACTIVE 0x00000090UL
#define CKR_OPERATION_NOT_INITIALIZED 0x00000091UL
// Such an answer normally uses up one try, so a refused PIN must not be sent again automatically:
// repeated tries lead to CKR_PIN_LOCKED.
#define CKR_PIN_INCORRECT 0x000000A0UL
#define CKR_PIN_INVALID 0x000000A1UL
#define CKR_PIN_LEN_RANGE 0x000000A2UL
#define CKR_PIN_EXPIRED 0x000000A3UL
#define CKR_PIN_LOCKED 0x000000A4UL
#define CKR_SESSION_CLOSED 0x000000B0UL
#define CKR_SESSION_COUNT 0x000000B1UL
#define CKR_SESSION_HANDLE_INVALID 0x000000B3UL
#define CKR_SESSION_PARALLEL_NOT_SUPPORTED 0x000000B4UL
#define CKR_SESSION_READ_ONLY 0x000000B5UL
#define CKR_SESSION_EXISTS 0x000000B6UL
#define CKR_SESSION_READ_ONLY_EXISTS 0x000000B7UL
#define CKR_SESSION_READ_WRITE_SO_EXISTS 0x000000B8UL
// The length is right but the content is wrong; CKR_SIGNATURE_LEN_RANGE means that the length
// alone rules the signature out. Either way it is not verified.
#define CKR_SIGNATURE_INVALID 0x000000C0UL
#define CKR_SIGNATURE_LEN_RANGE 0x000000C1UL
#define CKR_TEMPLATE_INCOMPLETE 0x000000D0UL
#define CKR_TEMPLATE_INCONSISTENT 0x000000D1UL
#define CKR_TOKEN_NOT_PRESENT 0x000000E0UL
#define CKR_TOKEN_NOT_RECOGNIZED 0x000000E1UL
#define CKR_TOKEN_WRITE_PROTECTED 0x000000E2UL
#define CKR_UNWRAPPING_KEY_HANDLE_INVALID 0x000000F0UL
#define CKR_UNWRAPPING_KEY_SIZE_RANGE 0x000000F1UL
#define CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT 0x000000F2UL
// The same user is logged in already, which a caller wanting that login can take as success.
// CKR_USER_ANOTHER_ALREADY_LOGGED_IN means a different user type, and needs a C_Logout first.
#define CKR_USER_ALREADY_LOGGED_IN 0x00000100UL
#define CKR_USER_NOT_LOGGED_IN 0x00000101UL
#define CKR_USER_PIN_NOT_INITIALIZED 0x00000102UL
#define CKR_USER_TYPE_INVALID 0x00000103UL
#define CKR_USER_ANOTHER_ALREADY_LOGGED_IN 0x00000104UL
#define CKR_USER_TOO_MANY_TYPES 0x00000105UL
#define CKR_WRAPPED_KEY_INVALID 0x00000110UL
#define CKR_WRAPPED_KEY_LEN_RANGE 0x00000112UL
#define CKR_WRAPPING_KEY_HANDLE_INVALID 0x00000113UL
#define CKR_WRAPPING_KEY_SIZE_RANGE 0x00000114UL
#define CKR_WRAPPING_KEY_TYPE_INCONSISTENT 0x00000115UL
#define CKR_RANDOM_SEED_NOT_SUPPORTED 0x00000120UL
#define CKR_RANDOM_NO_RNG 0x00000121UL
#define CKR_DOMAIN_PARAMS_INVALID 0x00000130UL
#define CKR_CURVE_NOT_SUPPORTED 0x00000140UL
#define CKR_BUFFER_TOO_SMALL 0x00000150UL
#define CKR_SAVED_STATE_INVALID 0x00000160UL
#define CKR_INFORMATION_SENSITIVE 0x00000170UL
#define CKR_STATE_UNSAVEABLE 0x00000180UL
#define CKR_CRYPTOKI_NOT_INITIALIZED 0x00000190UL
#define CKR_CRYPTOKI_ALREADY_INITIALIZED 0x00000191UL
#define CKR_MUTEX_BAD 0x000001A0UL
#define CKR_MUTEX_NOT_LOCKED 0x000001A1UL
#define CKR_FUNCTION_REJECTED 0x00000200UL
#define CKR_VENDOR_DEFINED 0x80000000UL

// ---------------------------------------------------------------------------------------
// Flags.

// CK_INFO: none defined. CK_SLOT_INFO:
#define CKF_TOKEN_PRESENT 0x00000001UL
// Flag values repeat between structures: 0x2 is CKF_REMOVABLE_DEVICE, CKF_WRITE_PROTECTED,
// CKF_RW_SESSION or CKF_OS_LOCKING_OK, and only the field it is read from tells which. Test a flag
// only against the structure its group names.
#define CKF_REMOVABLE_DEVICE 0x00000002UL
#define CKF_HW_SLOT 0x00000004UL

// CK_TOKEN_INFO. CKF_USER_PIN_LOCKED doubles as the number the login path reports for a
// locked PIN, which the status translation knows.
#define CKF_RNG 0x00000001UL
#define CKF_WRITE_PROTECTED 0x00000002UL
#define CKF_LOGIN_REQUIRED 0x00000004UL
#define CKF_USER_PIN_INITIALIZED 0x00000008UL
#define CKF_RESTORE_KEY_NOT_NEEDED 0x00000020UL
#define CKF_CLOCK_ON_TOKEN 0x00000040UL
#define CKF_PROTECTED_AUTHENTICATION_PATH 0x00000100UL
#define CKF_DUAL_CRYPTO_OPERATIONS 0x00000200UL
#define CKF_TOKEN_INITIALIZED 0x00000400UL
#define CKF_SECONDARY_AUTHENTICATION 0x00000800UL
#define CKF_USER_PIN_COUNT_LOW 0x00010000UL
#define CKF_USER_PIN_FINAL_TRY 0x00020000UL
#define CKF_USER_PIN_LOCKED 0x00040000UL
#define CKF_USER_PIN_TO_BE_CHANGED 0x00080000UL
#define CKF_SO_PIN_COUNT_LOW 0x00100000UL
#define CKF_SO_PIN_FINAL_TRY 0x00200000UL
#define CKF_SO_PIN_LOCKED 0x00400000UL
#define CKF_SO_PIN_TO_BE_CHANGED 0x00800000UL

// CK_SESSION_INFO and C_OpenSession.
#define CKF_RW_SESSION 0x00000002UL
#define CKF_SERIAL_SESSION 0x00000004UL

// CK_MECHANISM_INFO.
#define CKF_HW 0x00000001UL
// From here to CKF_DERIVE one bit stands for one use, so a mechanism that both signs and verifies
// has 0x800 | 0x2000 = 0x2800 set.
#define CKF_ENCRYPT 0x00000100UL
#define CKF_DECRYPT 0x00000200UL
#define CKF_DIGEST 0x00000400UL
#define CKF_SIGN 0x00000800UL
#define CKF_SIGN_RECOVER 0x00001000UL
#define CKF_VERIFY 0x00002000UL
#define CKF_VERIFY_RECOVER 0x00004000UL
#define CKF_GENERATE 0x00008000UL
#define CKF_GENERATE_KEY_PAIR 0x00010000UL
#define CKF_WRAP 0x00020000UL
#define CKF_UNWRAP 0x00040000UL
#define CKF_DERIVE 0x00080000UL
// How a mechanism takes elliptic curves: over prime fields, named by their OID, with
// points uncompressed.
#define CKF_EC_F_P 0x00100000UL
#define CKF_EC_NAMEDCURVE 0x00800000UL
#define CKF_EC_UNCOMPRESS 0x01000000UL
#define CKF_EXTENSION 0x80000000UL

// CK_C_INITIALIZE_ARGS.
#define CKF_LIBRARY_CANT_CREATE_OS_THREADS 0x00000001UL
#define CKF_OS_LOCKING_OK 0x00000002UL

// C_WaitForSlotEvent.
#define CKF_DONT_BLOCK 0x00000001UL

// Attribute types whose value is an array of attributes.
#define CKF_ARRAY_ATTRIBUTE 0x40000000UL

// ---------------------------------------------------------------------------------------
// Users, session states, notifications.
#define CKU_SO 0UL
#define CKU_USER 1UL
// For a key with CKA_ALWAYS_AUTHENTICATE: this login comes after the Init of the operation and
// before the operation itself, and holds for that one use.
#define CKU_CONTEXT_SPECIFIC 2UL

// No read-only state exists for the security officer, whose login needs read-write sessions. The
// numbers do not rank privilege, so compare for equality: 2 is a public session although it is
// above 1.
#define CKS_RO_PUBLIC_SESSION 0UL
#define CKS_RO_USER_FUNCTIONS 1UL
#define CKS_RW_PUBLIC_SESSION 2UL
#define CKS_RW_USER_FUNCTIONS 3UL
#define CKS_RW_SO_FUNCTIONS 4UL

#define CKN_SURRENDER 0UL

// ---------------------------------------------------------------------------------------
// Object classes, key types, certificate types.
#define CKO_DATA 0x00000000UL
// Zero is a real class, CKO_DATA, so a field left at zero names a data object instead of none. The
// key type, certificate type and mechanism lists also have a real value at zero.
#define CKO_CERTIFICATE 0x00000001UL
#define CKO_PUBLIC_KEY 0x00000002UL
#define CKO_PRIVATE_KEY 0x00000003UL
#define CKO_SECRET_KEY 0x00000004UL
#define CKO_HW_FEATURE 0x00000005UL
#define CKO_DOMAIN_PARAMETERS 0x00000006UL
#define CKO_MECHANISM 0x00000007UL
#define CKO_VENDOR_DEFINED 0x80000000UL

#define CKK_RSA 0x00000000UL
#define CKK_DSA 0x00000001UL
#define CKK_DH 0x00000002UL
#define CKK_EC 0x00000003UL
#define CKK_X9_42_DH 0x00000004UL
#define CKK_KEA 0x00000005UL
#define CKK_GENERIC_SECRET 0x00000010UL
#define CKK_RC2 0x00000011UL
#define CKK_RC4 0x00000012UL
#define CKK_DES 0x00000013UL
#define CKK_DES2 0x00000014UL
#define CKK_DES3 0x00000015UL
#define CKK_AES 0x0000001FUL
#define CKK_VENDOR_DEFINED 0x80000000UL

#define CKC_X_509 0x00000000UL
#define CKC_X_509_ATTR_CERT 0x00000001UL
#define CKC_WTLS 0x00000002UL
#define CKC_VENDOR_DEFINED 0x80000000UL

// ---------------------------------------------------------------------------------------
// Attribute types.
#define CKA_CLASS 0x00000000UL
#define CKA_TOKEN 0x00000001UL
// Private objects are left out of a search before login, so an empty result can mean not logged in
// rather than no such object.
#define CKA_PRIVATE 0x00000002UL
#define CKA_LABEL 0x00000003UL
#define CKA_APPLICATION 0x00000010UL
#define CKA_VALUE 0x00000011UL
#define CKA_OBJECT_ID 0x00000012UL
#define CKA_CERTIFICATE_TYPE 0x00000080UL
#define CKA_ISSUER 0x00000081UL
// A DER-encoded integer with tag and length, so serial number 5 is the bytes 02 01 05, not a lone
// 05.
#define CKA_SERIAL_NUMBER 0x00000082UL
#define CKA_AC_ISSUER 0x00000083UL
#define CKA_OWNER 0x00000084UL
#define CKA_ATTR_TYPES 0x00000085UL
#define CKA_TRUSTED 0x00000086UL
#define CKA_CERTIFICATE_CATEGORY 0x00000087UL
#define CKA_JAVA_MIDP_SECURITY_DOMAIN 0x00000088UL
#define CKA_URL 0x00000089UL
#define CKA_HASH_OF_SUBJECT_PUBLIC_KEY 0x0000008AUL
#define CKA_HASH_OF_ISSUER_PUBLIC_KEY 0x0000008BUL
#define CKA_CHECK_VALUE 0x00000090UL
#define CKA_KEY_TYPE 0x00000100UL
#define CKA_SUBJECT 0x00000101UL
// By convention a certificate and its key pair carry the same bytes here, so a search with the
// certificate's CKA_ID finds the private key.
#define CKA_ID 0x00000102UL
// May be changed from false to true but not back, and CKA_EXTRACTABLE only from true to false.
// CKA_ALWAYS_SENSITIVE and CKA_NEVER_EXTRACTABLE record whether that protection has held for the
// key's whole life.
#define CKA_SENSITIVE 0x00000103UL
#define CKA_ENCRYPT 0x00000104UL
#define CKA_DECRYPT 0x00000105UL
#define CKA_WRAP 0x00000106UL
#define CKA_UNWRAP 0x00000107UL
#define CKA_SIGN 0x00000108UL
#define CKA_SIGN_RECOVER 0x00000109UL
#define CKA_VERIFY 0x0000010AUL
#define CKA_VERIFY_RECOVER 0x0000010BUL
#define CKA_DERIVE 0x0000010CUL
#define CKA_START_DATE 0x00000110UL
#define CKA_END_DATE 0x00000111UL
// Large numbers are unsigned and big-endian, so the public exponent 65537 is the bytes 01 00 01; a
// CK_ULONG value such as CKA_MODULUS_BITS is in the machine's own byte order.
#define CKA_MODULUS 0x00000120UL
#define CKA_MODULUS_BITS 0x00000121UL
#define CKA_PUBLIC_EXPONENT 0x00000122UL
#define CKA_PRIVATE_EXPONENT 0x00000123UL
#define CKA_PRIME_1 0x00000124UL
#define CKA_PRIME_2 0x00000125UL
#define CKA_EXPONENT_1 0x00000126UL
#define CKA_EXPONENT_2 0x00000127UL
#define CKA_COEFFICIENT 0x00000128UL
#define CKA_PRIME 0x00000130UL
#define CKA_SUBPRIME 0x00000131UL
#define CKA_BASE 0x00000132UL
#define CKA_PRIME_BITS 0x00000133UL
#define CKA_SUBPRIME_BITS 0x00000134UL
#define CKA_VALUE_BITS 0x00000160UL
#define CKA_VALUE_LEN 0x00000161UL
#define CKA_EXTRACTABLE 0x00000162UL
#define CKA_LOCAL 0x00000163UL
#define CKA_NEVER_EXTRACTABLE 0x00000164UL
#define CKA_ALWAYS_SENSITIVE 0x00000165UL
#define CKA_KEY_GEN_MECHANISM 0x00000166UL
#define CKA_MODIFIABLE 0x00000170UL
// For a named curve, the DER form of its OID. CKA_EC_POINT is DER as well, an octet string around
// the point: on P-256 the 65-byte uncompressed point becomes 67 bytes, beginning 04 41 04.
#define CKA_EC_PARAMS 0x00000180UL
#define CKA_EC_POINT 0x00000181UL
#define CKA_SECONDARY_AUTH 0x00000200UL
#define CKA_AUTH_PIN_FLAGS 0x00000201UL
#define CKA_ALWAYS_AUTHENTICATE 0x00000202UL
#define CKA_WRAP_WITH_TRUSTED 0x00000210UL
// The flag is part of the number itself: 0x40000000 | 0x211 = 0x40000211. ulValueLen counts bytes,
// so two nested CK_ATTRIBUTE entries on 64-bit Windows have length 32.
#define CKA_WRAP_TEMPLATE (CKF_ARRAY_ATTRIBUTE | 0x00000211UL)
#define CKA_UNWRAP_TEMPLATE (CKF_ARRAY_ATTRIBUTE | 0x00000212UL)
#define CKA_HW_FEATURE_TYPE 0x00000300UL
#define CKA_RESET_ON_INIT 0x00000301UL
#define CKA_HAS_RESET 0x00000302UL
// Carries the array flag too, though its elements are CK_MECHANISM_TYPE numbers and not
// CK_ATTRIBUTE entries, so code that walks nested templates must treat this type apart.
#define CKA_ALLOWED_MECHANISMS (CKF_ARRAY_ATTRIBUTE | 0x00000600UL)
#define CKA_VENDOR_DEFINED 0x80000000UL

// The maker's two attributes. CKA_LISTED_KEY is the boolean that marks the private keys
// the provider lists; CKA_CONTAINER_NAME holds a key's CNG name as UTF-8 text.
#define CKA_LISTED_KEY (CKA_VENDOR_DEFINED + 0x2EUL)
// 0x80000000 + 0x32 = 0x80000032, which still fits a 32-bit CK_ULONG. The parentheses keep the sum
// whole inside a larger expression.
#define CKA_CONTAINER_NAME (CKA_VENDOR_DEFINED + 0x32UL)

// ---------------------------------------------------------------------------------------
// Mechanisms.
#define CKM_RSA_PKCS_KEY_PAIR_GEN 0x00000000UL
// Applies PKCS #1 v1.5 padding but no hashing. For signing, the caller passes the hash already
// wrapped in its DigestInfo, 19 + 32 = 51 bytes for SHA-256; for encryption at most 256 - 11 = 245
// bytes fit a 2048-bit key.
#define CKM_RSA_PKCS 0x00000001UL
#define CKM_RSA_9796 0x00000002UL
#define CKM_RSA_X_509 0x00000003UL
#define CKM_MD5_RSA_PKCS 0x00000005UL
#define CKM_SHA1_RSA_PKCS 0x00000006UL
#define CKM_RSA_PKCS_OAEP 0x00000009UL
#define CKM_RSA_X9_31_KEY_PAIR_GEN 0x0000000AUL
#define CKM_RSA_X9_31 0x0000000BUL
#define CKM_SHA1_RSA_X9_31 0x0000000CUL
#define CKM_RSA_PKCS_PSS 0x0000000DUL
#define CKM_SHA1_RSA_PKCS_PSS 0x0000000EUL
// Hashes the message and builds the DigestInfo itself, so passing it a finished hash would sign
// the hash of that hash.
#define CKM_SHA256_RSA_PKCS 0x00000040UL
#define CKM_SHA384_RSA_PKCS 0x00000041UL
#define CKM_SHA512_RSA_PKCS 0x00000042UL
#define CKM_SHA256_RSA_PKCS_PSS 0x00000043UL
#define CKM_SHA384_RSA_PKCS_PSS 0x00000044UL
#define CKM_SHA512_RSA_PKCS_PSS 0x00000045UL
// SHA-224 comes after SHA-512 here and in the CKG_ list, so a number cannot be worked out from the
// hash length; map each hash explicitly.
#define CKM_SHA224_RSA_PKCS 0x00000046UL
#define CKM_SHA224_RSA_PKCS_PSS 0x00000047UL
#define CKM_MD5 0x00000210UL
#define CKM_SHA_1 0x00000220UL
#define CKM_SHA256 0x00000250UL
#define CKM_SHA224 0x00000255UL
#define CKM_SHA384 0x00000260UL
#define CKM_SHA512 0x00000270UL
#define CKM_EC_KEY_PAIR_GEN 0x00001040UL
// Signs a finished hash. The signature is r and s side by side, each as long as the curve order,
// 64 bytes together on P-256. X.509 uses a DER form instead, so moving between the two needs a
// conversion.
#define CKM_ECDSA 0x00001041UL
#define CKM_VENDOR_DEFINED 0x80000000UL

// Mask generation functions of OAEP and PSS.
#define CKG_MGF1_SHA1 0x00000001UL
// These numbers are a list apart from the CKM_ hashes, so a hash is mapped and not cast:
// CKM_SHA256 is 0x250, its mask function 0x2.
#define CKG_MGF1_SHA256 0x00000002UL
#define CKG_MGF1_SHA384 0x00000003UL
#define CKG_MGF1_SHA512 0x00000004UL
#define CKG_MGF1_SHA224 0x00000005UL

// Source of the OAEP encoding parameter (the label).
#define CKZ_DATA_SPECIFIED 0x00000001UL
