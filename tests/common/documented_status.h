// The statuses the key storage functions are documented to return: the checks of the
// table entries, the property and operation results, and every result of the token status
// translation. A status outside this set is a fault, whatever the input was.
#pragma once

#include <cstdint>

#include "platform/cng.h"

inline bool IsDocumentedKeyStorageStatus(SECURITY_STATUS status) {
  switch (static_cast<uint32_t>(status)) {
    case ERROR_SUCCESS:
    case static_cast<uint32_t>(NTE_BAD_LEN):
    case static_cast<uint32_t>(NTE_BAD_DATA):
    case static_cast<uint32_t>(NTE_BAD_SIGNATURE):
    case static_cast<uint32_t>(NTE_BAD_FLAGS):
    case static_cast<uint32_t>(NTE_NO_MEMORY):
    case static_cast<uint32_t>(NTE_EXISTS):
    case static_cast<uint32_t>(NTE_PERM):
    case static_cast<uint32_t>(NTE_BAD_PUBLIC_KEY):
    case static_cast<uint32_t>(NTE_BAD_KEYSET):
    case static_cast<uint32_t>(NTE_FAIL):
    case static_cast<uint32_t>(NTE_SILENT_CONTEXT):
    case static_cast<uint32_t>(NTE_TOKEN_KEYSET_STORAGE_FULL):
    case static_cast<uint32_t>(NTE_INVALID_HANDLE):
    case static_cast<uint32_t>(NTE_INVALID_PARAMETER):
    case static_cast<uint32_t>(NTE_BUFFER_TOO_SMALL):
    case static_cast<uint32_t>(NTE_NOT_SUPPORTED):
    case static_cast<uint32_t>(NTE_UI_REQUIRED):
    // A key without a certificate, asked for "SmartCardKeyCertificate".
    case static_cast<uint32_t>(NTE_NOT_FOUND):
    case static_cast<uint32_t>(NTE_INTERNAL_ERROR):
    case static_cast<uint32_t>(SCARD_F_UNKNOWN_ERROR):
    case static_cast<uint32_t>(SCARD_E_INVALID_CHV):
    case static_cast<uint32_t>(SCARD_W_UNSUPPORTED_CARD):
    case static_cast<uint32_t>(SCARD_W_REMOVED_CARD):
    case static_cast<uint32_t>(SCARD_W_SECURITY_VIOLATION):
    case static_cast<uint32_t>(SCARD_W_WRONG_CHV):
    case static_cast<uint32_t>(SCARD_W_CHV_BLOCKED):
    case static_cast<uint32_t>(SCARD_W_CANCELLED_BY_USER):
      return true;
    default:
      return false;
  }
}
