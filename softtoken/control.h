/* The software token's control interface, for tests and the set-up tool.
 *
 * Reached through the export QZR_GetControlInterface beside C_GetFunctionList (by
 * GetProcAddress or dlsym, or by linking the module). Every function works whether or
 * not C_Initialize has been called, and is safe to call from any thread. Changes of
 * tokens and slots queue slot events as a reader would; C_Initialize forgets events
 * queued before it.
 *
 * Plain C, so that any test program can include it. */
#pragma once

#include "cryptoki/pkcs11_types.h"

#if defined(__cplusplus)
extern "C" {
#endif

QZR_CK_PACK_PUSH

#define QZR_CONTROL_VERSION 7UL

typedef struct QZR_TOKEN_CONFIG {
  const char* label;             /* UTF-8, at most 32 bytes; null: "qzr token" */
  const char* serialNumber;      /* at most 16 characters; null: made from the slot ID */
  const CK_UTF8CHAR* userPin;    /* null: the user PIN is not initialised */
  CK_ULONG userPinLen;
  CK_FLAGS flags;                /* added to the defaults, e.g. CKF_PROTECTED_AUTHENTICATION_PATH */
  CK_ULONG minPinLen;            /* 0: 4 */
  CK_ULONG maxPinLen;            /* 0: 32 */
  CK_ULONG maxPinRetries;        /* 0: 3 */
} QZR_TOKEN_CONFIG;

/* Attributes of an import. An entry replaces the default of its type or adds one; an
 * entry with a null pValue and ulValueLen CK_UNAVAILABLE_INFORMATION removes it. Values
 * are stored as given, however malformed. */
typedef struct QZR_RSA_KEY_IMPORT {
  const CK_BYTE* key;            /* PKCS #1 RSAPrivateKey or PKCS #8, DER or PEM */
  CK_ULONG keyLen;
  const CK_BYTE* id;             /* CKA_ID of both objects */
  CK_ULONG idLen;
  const char* containerName;     /* CKA_CONTAINER_NAME of the private key; null: none */
  const char* label;             /* CKA_LABEL of both objects; null: none */
  CK_BBOOL listed;               /* vendor boolean 0x8000002E of the private key */
  CK_BBOOL sign;                 /* CKA_SIGN of the private key */
  CK_BBOOL decrypt;              /* CKA_DECRYPT of the private key */
  CK_BBOOL withPublicKey;        /* also make the public key object */
  const CK_ATTRIBUTE* privateAttributes;
  CK_ULONG privateAttributeCount;
  const CK_ATTRIBUTE* publicAttributes;
  CK_ULONG publicAttributeCount;
} QZR_RSA_KEY_IMPORT;

/* The same for a key of either kind (ImportEcKey). */
typedef QZR_RSA_KEY_IMPORT QZR_KEY_IMPORT;

/* One attribute of a logged template. For templates the caller fills (searches, object
 * creation, key generation) value holds the bytes passed in. For C_GetAttributeValue it
 * holds what the token wrote back and valueLen the length reported. */
typedef struct QZR_LOG_ATTRIBUTE {
  CK_ATTRIBUTE_TYPE type;
  const CK_BYTE* value;          /* null when none */
  CK_ULONG valueLen;
  CK_ULONG valueLenIn;           /* ulValueLen as the caller passed it */
  CK_BBOOL valueGiven;           /* the caller's pValue was not null */
} QZR_LOG_ATTRIBUTE;

/* One logged call. Fields a function has no use for are zero. Pointers stay valid until
 * ClearLog or Reset. */
typedef struct QZR_LOG_ENTRY {
  const char* function;          /* "C_Login" */
  CK_RV result;
  CK_SLOT_ID slotID;
  CK_SESSION_HANDLE session;     /* the argument, or the handle C_OpenSession made */
  CK_OBJECT_HANDLE object;       /* key or object argument; a new object; a new public key */
  CK_OBJECT_HANDLE object2;      /* the new private key of C_GenerateKeyPair */
  CK_FLAGS flags;                /* of C_Initialize's arguments, C_OpenSession, C_WaitForSlotEvent */
  CK_ULONG nullArguments;        /* bit i: the i-th pointer argument (from 0) was null */
  CK_ULONG mutexCallbacks;       /* C_Initialize: how many of the four callbacks were given */
  CK_BBOOL hasMechanism;
  CK_MECHANISM_TYPE mechanism;
  const CK_BYTE* mechanismParameter; /* the parameter block as passed */
  CK_ULONG mechanismParameterLen;
  CK_BBOOL hasOaepParameters;    /* oaep holds the block; its pSourceData points to a copy */
  CK_RSA_PKCS_OAEP_PARAMS oaep;
  CK_BBOOL hasPssParameters;
  CK_RSA_PKCS_PSS_PARAMS pss;
  const QZR_LOG_ATTRIBUTE* attributes;      /* the template; of C_GenerateKeyPair the public one */
  CK_ULONG attributeCount;
  const QZR_LOG_ATTRIBUTE* attributes2;     /* the private template of C_GenerateKeyPair */
  CK_ULONG attribute2Count;
  CK_USER_TYPE userType;
  CK_ULONG pinLen;               /* C_Login */
  CK_BBOOL tokenPresent;         /* C_GetSlotList */
  CK_ULONG countIn;              /* *pulCount or ulMaxObjectCount as passed */
  CK_ULONG countOut;             /* the count returned */
  const CK_BYTE* data;           /* input of C_Sign and C_Decrypt */
  CK_ULONG dataLen;
  CK_ULONG outputLenIn;          /* the output length as passed */
  CK_ULONG outputLenOut;         /* the output length returned */
  /* Since version 3. C_Login: the pPin argument itself, so a test can follow what becomes
   * of the caller's storage; and, only while SetPinLogging is on, a copy of the ulPinLen
   * bytes it held (null otherwise). The copy is overwritten when the log lets go of it. */
  const void* pinArgument;
  const CK_BYTE* pin;
} QZR_LOG_ENTRY;

typedef struct QZR_CONTROL_INTERFACE {
  CK_ULONG version;              /* QZR_CONTROL_VERSION */

  /* Back to an empty module in memory: no slots, no failures, empty log, events on,
   * C_Initialize answering normally. Finalizes the module when it is initialised. */
  CK_RV(QZR_CK_CALL* Reset)(void);
  /* Keep slots, tokens and objects in files in that folder (null: in memory). Only while
   * the module is not initialised; loads what the folder holds. */
  CK_RV(QZR_CK_CALL* SetStoreDirectory)(const char* path);

  CK_RV(QZR_CK_CALL* AddSlot)(CK_SLOT_ID slotID, const char* description);
  CK_RV(QZR_CK_CALL* RemoveSlot)(CK_SLOT_ID slotID);
  /* A new, present token in the slot, replacing any it held. */
  CK_RV(QZR_CK_CALL* InitToken)(CK_SLOT_ID slotID, const QZR_TOKEN_CONFIG* config);
  /* Take the token out of its slot and put it back, objects and all. */
  CK_RV(QZR_CK_CALL* RemoveToken)(CK_SLOT_ID slotID);
  CK_RV(QZR_CK_CALL* InsertToken)(CK_SLOT_ID slotID);

  CK_RV(QZR_CK_CALL* SetTokenLabel)(CK_SLOT_ID slotID, const char* label);
  /* The whole flags word of the token information. Logins still update the three PIN
   * counter flags, and CKF_USER_PIN_LOCKED set here refuses logins. */
  CK_RV(QZR_CK_CALL* SetTokenFlags)(CK_SLOT_ID slotID, CK_FLAGS flags);
  CK_RV(QZR_CK_CALL* SetPinLengths)(CK_SLOT_ID slotID, CK_ULONG minLen, CK_ULONG maxLen);
  /* Null: the user PIN is not initialised. Resets the retry counter. */
  CK_RV(QZR_CK_CALL* SetUserPin)(CK_SLOT_ID slotID, const CK_UTF8CHAR* pin, CK_ULONG pinLen);
  CK_RV(QZR_CK_CALL* SetPinRetries)(CK_SLOT_ID slotID, CK_ULONG left, CK_ULONG max);
  CK_RV(QZR_CK_CALL* GetPinRetries)(CK_SLOT_ID slotID, CK_ULONG* left, CK_ULONG* max);
  /* What the PIN pad of a CKF_PROTECTED_AUTHENTICATION_PATH token enters on a login
   * without PIN; null: always the right PIN. */
  CK_RV(QZR_CK_CALL* SetPadPin)(CK_SLOT_ID slotID, const CK_UTF8CHAR* pin, CK_ULONG pinLen);
  /* Adds or changes a mechanism of the token; null info removes it. */
  CK_RV(QZR_CK_CALL* SetMechanism)(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                   const CK_MECHANISM_INFO* info);

  /* A private key (and its public key) as token objects. Handles may be null. */
  CK_RV(QZR_CK_CALL* ImportRsaKey)(CK_SLOT_ID slotID, const QZR_RSA_KEY_IMPORT* import,
                                   CK_OBJECT_HANDLE* privateKey, CK_OBJECT_HANDLE* publicKey);
  /* Any token object with exactly these attributes, unchecked: certificates, data
   * objects, deliberately malformed objects. */
  CK_RV(QZR_CK_CALL* ImportObject)(CK_SLOT_ID slotID, const CK_ATTRIBUTE* attributes,
                                   CK_ULONG count, CK_OBJECT_HANDLE* object);
  CK_RV(QZR_CK_CALL* RemoveObject)(CK_SLOT_ID slotID, CK_OBJECT_HANDLE object);

  /* The named PKCS #11 function ("C_Sign") answers result without doing anything: on its
   * nth call from now (1 the next), or on every call when nth is 0. Only what every
   * failure of the function does still happens: a failed C_Sign, C_Decrypt or
   * C_DecryptFinal ends its operation unless the result is CKR_BUFFER_TOO_SMALL, and a
   * failed C_FindObjectsFinal ends its search. The name "*" stands
   * for any function and counts the calls of all of them together, except
   * C_WaitForSlotEvent, which a monitor thread polls whenever its clock says. */
  CK_RV(QZR_CK_CALL* FailCall)(const char* function, CK_ULONG nth, CK_RV result);
  CK_RV(QZR_CK_CALL* ClearFailures)(void);
  /* C_Initialize does its work and then answers result (CKR_OK to undo). */
  CK_RV(QZR_CK_CALL* SetInitializeResult)(CK_RV result);
  /* Off: C_WaitForSlotEvent answers CKR_FUNCTION_NOT_SUPPORTED. */
  CK_RV(QZR_CK_CALL* SetSlotEventsSupported)(CK_BBOOL supported);

  CK_ULONG(QZR_CK_CALL* GetLogCount)(void);
  CK_RV(QZR_CK_CALL* GetLogEntry)(CK_ULONG index, QZR_LOG_ENTRY* entry);
  CK_RV(QZR_CK_CALL* ClearLog)(void);

  /* Since version 2. The failures planned for one call (nth not 0) whose call has not
   * come yet: 0 once every such call has failed. */
  CK_ULONG(QZR_CK_CALL* GetPendingFailureCount)(void);

  /* Since version 3. On: C_Login records the PIN bytes it is given (QZR_LOG_ENTRY.pin),
   * for tests of what a caller passes. Off after Reset; calls logged while on keep their
   * copy until the log is cleared. */
  CK_RV(QZR_CK_CALL* SetPinLogging)(CK_BBOOL on);

  /* Since version 4. A module that lies: the named function does its work, then answers
   * CKR_OK whatever its result, with the count or length it hands back replaced by value:
   * the count of C_GetSlotList, C_GetMechanismList and C_FindObjects, the output length
   * of C_Sign, C_Decrypt and C_DecryptFinal, and for C_GetAttributeValue the ulValueLen
   * of every attribute of the given type (type is ignored elsewhere). Nothing beyond what
   * the function wrote is written. On its nth call from now, or on every call when nth is
   * 0, counted and cleared with the failures of FailCall. */
  CK_RV(QZR_CK_CALL* ReportFalsely)(const char* function, CK_ULONG nth, CK_ATTRIBUTE_TYPE type,
                                    CK_ULONG value);
  /* Since version 5. The named function's nth call from now (1 the next; 0 is refused)
   * does its work, is logged, and then waits before it answers until ReleaseHeldCalls, so
   * that a test can stop a caller inside a known call while other threads go on. WaitForHeldCall answers
   * CKR_OK once a call is waiting, CKR_FUNCTION_FAILED when none came within the time.
   * ReleaseHeldCalls lets every waiting call answer and forgets the holds still to come;
   * Reset does it too. */
  CK_RV(QZR_CK_CALL* HoldCall)(const char* function, CK_ULONG nth);
  CK_RV(QZR_CK_CALL* WaitForHeldCall)(CK_ULONG timeoutMs);
  CK_RV(QZR_CK_CALL* ReleaseHeldCalls)(void);
  /* Since version 6. The named function ("*" as for FailCall) waits `milliseconds` before
   * it does its work (or fails as planned): on its nth call from now, or on every call
   * when nth is 0. ClearFailures and Reset remove the delays too. */
  CK_RV(QZR_CK_CALL* DelayCall)(const char* function, CK_ULONG nth, CK_ULONG milliseconds);
  /* On: C_Initialize starts a thread of the module, and C_Finalize waits until that thread
   * has ended, as modules do that watch their readers on a thread of their own. Off after
   * Reset; takes effect at the next C_Initialize. */
  CK_RV(QZR_CK_CALL* SetFinalizeJoinsThread)(CK_BBOOL on);
  /* Every call, of any function, writes its name and a line end to the file at `path`
   * (appended) as it starts, unbuffered; null stops it. Kept across Reset, so that it
   * records a process to its very end, after the module's own state is gone. */
  CK_RV(QZR_CK_CALL* SetCallJournal)(const char* path);
  /* Since version 7. An EC private key on P-256, P-384 or P-521 (and its public key with
   * CKA_EC_POINT) as token objects, as ImportRsaKey does for RSA; key holds a SEC 1
   * ECPrivateKey or PKCS #8, DER or PEM, that names its curve and carries its public point,
   * as OpenSSL writes them; decrypt is not looked at (CKA_DECRYPT is false).
   * CKR_ARGUMENTS_BAD for anything else, CKR_CURVE_NOT_SUPPORTED for another curve,
   * CKR_ATTRIBUTE_VALUE_INVALID when the point is not the key's. */
  CK_RV(QZR_CK_CALL* ImportEcKey)(CK_SLOT_ID slotID, const QZR_KEY_IMPORT* import,
                                  CK_OBJECT_HANDLE* privateKey, CK_OBJECT_HANDLE* publicKey);
} QZR_CONTROL_INTERFACE;

QZR_CK_PACK_POP

typedef CK_RV(QZR_CK_CALL* QZR_GetControlInterfaceFunction)(
    const QZR_CONTROL_INTERFACE** control);

CK_RV QZR_CK_CALL QZR_GetControlInterface(const QZR_CONTROL_INTERFACE** control);
/* The module's standard entry, for programs that link the module instead of loading it. */
CK_RV QZR_CK_CALL C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR functionList);

#if defined(__cplusplus)
}
#endif
