// The "MD0" hash algorithm handed to CNG through GetHashInterface: it has the shape of
// a real hash (digest, block and object lengths, an object identifier list) but ignores
// its input, and every finished hash is twenty 0xAB bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cng.h"

// An algorithm object: a copy of the static descriptor in a block of the process heap.
struct Md0Algorithm {
  uint32_t objectSize;
  uint8_t tag[4];
  uint32_t digestLength;
  uint32_t hashObjectLength;
  WCHAR name[256];
  uint32_t blockLength;
  BCRYPT_OID_LIST oidList;
};

// A hash object, placed by CreateHash in memory the caller supplies.
struct Md0Hash {
  uint32_t objectSize;
  uint8_t tag[4];
  uint32_t digestLength;
  uint32_t kind;
};

static_assert(sizeof(Md0Hash) == 16, "hash object layout");

// Exported by the provider library beside its key storage interface (provider/exports.h).
extern "C" QZR_EXPORT NTSTATUS WINAPI GetHashInterface(LPCWSTR providerName,
                                                       LPCWSTR algorithmName,
                                                       BCRYPT_HASH_FUNCTION_TABLE** table,
                                                       ULONG flags);
static_assert(sizeof(void*) != 4 || sizeof(Md0Algorithm) == 540, "32-bit descriptor layout");
// Where pointers are 8, the OID list is aligned to 8 after the block length: 552 bytes.
static_assert(sizeof(void*) != 8 || (offsetof(Md0Algorithm, oidList) == 536 &&
                                     sizeof(Md0Algorithm) == 552),
              "64-bit descriptor layout");
