// The one translation of token results into CNG status codes.
#pragma once

#include "cryptoki/pkcs11_types.h"
#include "platform/win32.h"

// True when the value means success (the last-error value is left alone); otherwise the
// CNG status is stored with SetLastError for the caller to read back with GetLastError.
// Values with bit 31 set are already Windows statuses and travel through unchanged.
bool CheckCkRv(uint32_t value);

// The status CheckCkRv would store for a failing value; 0 for a success value.
uint32_t TranslateCkRv(uint32_t value);
