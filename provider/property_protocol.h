// The size protocol shared by the provider and key property getters.
#pragma once

#include <cstddef>

#include "platform/cng.h"

// Property names longer than this are refused before any lookup.
constexpr size_t kMaxPropertyNameLength = 64;

// `lookup(&size, &which)` finds the property; `write(which, output, size)` writes exactly
// `size` bytes. The result size always receives the value's whole size once the lookup
// has succeeded, also when the output is too small, and 0 when the lookup failed.
template <typename Which, typename Lookup, typename Write>
SECURITY_STATUS RunPropertyProtocol(PBYTE output, DWORD outputSize, DWORD* resultSize,
                                    Lookup lookup, Write write) {
  DWORD size = 0;
  Which which{};
  *resultSize = 0;
  const SECURITY_STATUS found = lookup(&size, &which);
  if (found != ERROR_SUCCESS) return found;
  *resultSize = size;
  if (output == nullptr) return ERROR_SUCCESS;
  if (outputSize < size) return NTE_BUFFER_TOO_SMALL;
  return write(which, output, size);
}
