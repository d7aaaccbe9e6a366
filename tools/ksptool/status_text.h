// Status values in words: every status ksptool reports is shown with its name, its
// value and a sentence, never as a bare number.
#pragma once

#include <cstdint>
#include <string>

// "NTE_BAD_KEYSET (0x80090016): no token holds a key of that name". Covers the
// SECURITY_STATUS codes of the key storage interface, the NTSTATUS codes of the hash
// interface, HRESULTs of registration and the Win32 errors of loading and the registry.
std::string DescribeStatus(uint32_t status);

// The name alone ("NTE_BAD_KEYSET"), or "status 0x..." for a value without a name.
std::string StatusName(uint32_t status);
