// The one translation of token results into CNG status codes.
#pragma once

#include "cryptoki/pkcs11_types.h"
#include "cryptoki/token_result.h"
#include "platform/win32.h"

// True when the value is CKR_OK (the last-error value is left alone); otherwise the CNG
// status is stored with SetLastError for the caller to read back with GetLastError.
// The value is taken whole: on a target with a 64-bit CK_ULONG, a value above 32 bits is
// a failure like any other unknown value, never cut to one that looks like success.
// Values of 32 bits with bit 31 set are already Windows statuses and travel through
// unchanged. CKR_USER_ALREADY_LOGGED_IN and CKR_CRYPTOKI_ALREADY_INITIALIZED are success
// only as the answer of a login or of C_Initialize, and those callers say so themselves.
bool CheckCkRv(CK_RV value);

// The status CheckCkRv would store for a failing value; 0 for CKR_OK.
uint32_t TranslateCkRv(CK_RV value);

// The same for a token operation's result: its PKCS #11 result as above, or the CNG
// status of the token layer's own finding.
bool CheckTokenResult(const CTokenResult& result);
uint32_t TranslateTokenResult(const CTokenResult& result);
