/*
 * Implements a BCrypt hash interface for the single algorithm "MD0", whose digest is a fixed byte
 * pattern that does not depend on the input. GetHashInterface hands out the function table;
 * OpenAlgorithmProvider then copies a static descriptor to the heap, and CreateHash builds a small
 * hash object in memory the caller supplies. Handles are plain object addresses, so the entry
 * points that use one check its tag before touching the object. Hash objects carry their own
 * digest length and kind and do not refer back to the algorithm object that created them.
 */
#include "hash/md0_hash_provider.h"

#include <cstring>

#include "encoding/wide_text.h"

namespace {

// The two tags differ so that a hash handle passed where an algorithm handle is expected, or the
// reverse, is refused.
const uint8_t kAlgorithmTag[4] = {'A', 'H', 'S', 'M'};
const uint8_t kHashTag[4] = {'H', 'H', 'S', 'M'};
// CreateHash stores this in the hash object, and OidListOf uses it to find the descriptor again.
const uint32_t kMd0Kind = 1;
const uint8_t kDigestByte = 0xAB;
// Counted in units, with room for the terminating zero included.
const size_t kMaxName = sizeof(Md0Algorithm::name) / sizeof(WCHAR);

// 1.2.840.113549.2.2, with a DER NULL and on its own.
uint8_t kOidWithNull[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02, 0x05, 0x00};
uint8_t kOidAlone[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02};
BCRYPT_OID kOids[] = {{sizeof kOidWithNull, kOidWithNull}, {sizeof kOidAlone, kOidAlone}};
const ULONG kOidCount = sizeof kOids / sizeof kOids[0];

// Builds the template that each algorithm object is copied from. The braces zero everything first,
// so the part of the name behind "MD0" is zero as well.
Md0Algorithm MakeDescriptor() {
  Md0Algorithm descriptor{};
  // OpenAlgorithmProvider allocates this many bytes and then copies a whole Md0Algorithm into
  // them, so it must not be smaller than the structure.
  descriptor.objectSize = sizeof(Md0Algorithm);
  std::memcpy(descriptor.tag, kAlgorithmTag, sizeof kAlgorithmTag);
  descriptor.digestLength = 20;
  // Reported to callers as "ObjectLength", so that they know how much memory to bring to
  // CreateHash.
  descriptor.hashObjectLength = sizeof(Md0Hash);
  const WCHAR name[] = QZR_W("MD0");
  std::memcpy(descriptor.name, name, sizeof name);
  descriptor.blockLength = 64;
  descriptor.oidList.dwOIDCount = kOidCount;
  descriptor.oidList.pOIDs = kOids;
  return descriptor;
}

const Md0Algorithm kDescriptors[] = {MakeDescriptor()};

// A handle is the object's address; its tag sits at offset 4. A value that does not lead
// to readable memory is refused before the tag is read.
bool HasTag(const void* handle, const uint8_t (&tag)[4]) {
  if (handle == nullptr) return false;
  // Eight bytes cover the four in front of the tag and the tag itself.
  if (IsBadReadPtr(handle, 8)) return false;
  return std::memcmp(static_cast<const uint8_t*>(handle) + 4, tag, sizeof tag) == 0;
}

// Gives null for a null, unreadable or wrongly tagged handle. The entry points turn that into
// STATUS_INVALID_HANDLE, except that GetProperty first tries the handle as a hash.
Md0Algorithm* AlgorithmFromHandle(BCRYPT_HANDLE handle) {
  return HasTag(handle, kAlgorithmTag) ? static_cast<Md0Algorithm*>(handle) : nullptr;
}

Md0Hash* HashFromHandle(BCRYPT_HANDLE handle) {
  return HasTag(handle, kHashTag) ? static_cast<Md0Hash*>(handle) : nullptr;
}

// Gives limit when no zero is found among the first limit units, so the read never goes past them.
size_t BoundedLength(const WCHAR* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return length;
}

// The identifier list laid into one output block: the list header, its entries, then
// the identifier bytes, with every pointer pointing into the block itself.
struct OidListLayout {
  size_t entriesOffset;
  size_t bytesOffset;
  size_t size;
};

// Only computes offsets and writes nothing, so it also serves size queries. With 8-byte pointers
// the two identifiers of 12 and 10 bytes give entries at 16, bytes at 48 and a size of 70.
OidListLayout LayOutOidList(const BCRYPT_OID_LIST& list) {
  OidListLayout layout;
  layout.entriesOffset = sizeof(BCRYPT_OID_LIST);
  layout.bytesOffset = layout.entriesOffset + list.dwOIDCount * sizeof(BCRYPT_OID);
  layout.size = layout.bytesOffset;
  for (ULONG i = 0; i < list.dwOIDCount; ++i) layout.size += list.pOIDs[i].cbOID;
  return layout;
}

// The caller's block may be unaligned: every structure is copied in, never assigned.
void WriteOidList(const BCRYPT_OID_LIST& list, const OidListLayout& layout, PUCHAR output) {
  BCRYPT_OID_LIST header = {list.dwOIDCount,
                            reinterpret_cast<BCRYPT_OID*>(output + layout.entriesOffset)};
  std::memcpy(output, &header, sizeof header);
  // Walks the identifiers in the order LayOutOidList summed them, so the last one ends exactly at
  // layout.size: 48, 60, 70 in the 8-byte pointer case.
  size_t bytesAt = layout.bytesOffset;
  for (ULONG i = 0; i < list.dwOIDCount; ++i) {
    const BCRYPT_OID& source = list.pOIDs[i];
    BCRYPT_OID entry = {source.cbOID, output + bytesAt};
    std::memcpy(output + layout.entriesOffset + i * sizeof(BCRYPT_OID), &entry, sizeof entry);
    std::memcpy(output + bytesAt, source.pbOID, source.cbOID);
    bytesAt += source.cbOID;
  }
}

// Result size first; then a null output is a size query, a short one too small.
NTSTATUS AnswerSized(PUCHAR output, ULONG outputSize, ULONG* resultSize, ULONG size) {
  *resultSize = size;
  // A size query also answers success, so callers must check output for null again before they
  // write.
  if (output == nullptr) return STATUS_SUCCESS;
  if (outputSize < size) return STATUS_BUFFER_TOO_SMALL;
  return STATUS_SUCCESS;
}

// Copies the value bytewise because output need not be aligned for a 32-bit store.
NTSTATUS AnswerDword(PUCHAR output, ULONG outputSize, ULONG* resultSize, uint32_t value) {
  const NTSTATUS status = AnswerSized(output, outputSize, resultSize, sizeof value);
  if (status == STATUS_SUCCESS && output != nullptr) std::memcpy(output, &value, sizeof value);
  return status;
}

NTSTATUS WINAPI OpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId,
                                      ULONG dwFlags) {
  if (phAlgorithm == nullptr || pszAlgId == nullptr) return STATUS_INVALID_PARAMETER;
  const Md0Algorithm* match = nullptr;
  for (const Md0Algorithm& descriptor : kDescriptors) {
    // The comparison is exact: "md0" does not match.
    if (SameText(pszAlgId, descriptor.name)) match = &descriptor;
  }
  if (match == nullptr) return STATUS_NOT_SUPPORTED;
  // Tested after the name, so an unknown algorithm answers STATUS_NOT_SUPPORTED even with the HMAC
  // flag set.
  if (dwFlags & BCRYPT_ALG_HANDLE_HMAC_FLAG) return STATUS_HMAC_NOT_SUPPORTED;
  void* object = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, match->objectSize);
  if (object == nullptr) return STATUS_NO_MEMORY;
  // The copy brings the tag with it, which makes the new block a valid algorithm handle. The
  // caller owns it until CloseAlgorithmProvider.
  std::memcpy(object, match, sizeof *match);
  *phAlgorithm = object;
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI CloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG) {
  Md0Algorithm* algorithm = AlgorithmFromHandle(hAlgorithm);
  if (algorithm == nullptr) return STATUS_INVALID_HANDLE;
  // Every algorithm object is a descriptor copy; its size field is not trusted for the
  // wipe, which must stay inside the block.
  std::memset(algorithm, 0, sizeof(Md0Algorithm));
  // Pairs with the HeapAlloc in OpenAlgorithmProvider. Hash objects created from this algorithm
  // stay usable, since they live in the caller's memory and hold no pointer to it.
  HeapFree(GetProcessHeap(), 0, algorithm);
  return STATUS_SUCCESS;
}

NTSTATUS AlgorithmProperty(const Md0Algorithm& algorithm, LPCWSTR name, PUCHAR output,
                           ULONG outputSize, ULONG* resultSize) {
  if (SameText(name, QZR_W("AlgorithmName"))) {
    // The limit leaves room for the terminator, which is written separately below, so the answer
    // ends in zero even if the stored name does not. "MD0" has length 3 and answers 8 bytes.
    const size_t length = BoundedLength(algorithm.name, kMaxName - 1);
    const ULONG size = static_cast<ULONG>((length + 1) * sizeof(WCHAR));
    const NTSTATUS status = AnswerSized(output, outputSize, resultSize, size);
    if (status == STATUS_SUCCESS && output != nullptr) {
      std::memcpy(output, algorithm.name, length * sizeof(WCHAR));
      std::memset(output + length * sizeof(WCHAR), 0, sizeof(WCHAR));
    }
    return status;
  }
  if (SameText(name, QZR_W("HashDigestLength"))) {
    return AnswerDword(output, outputSize, resultSize, algorithm.digestLength);
  }
  if (SameText(name, QZR_W("ObjectLength"))) {
    return AnswerDword(output, outputSize, resultSize, algorithm.hashObjectLength);
  }
  if (SameText(name, QZR_W("HashBlockLength"))) {
    return AnswerDword(output, outputSize, resultSize, algorithm.blockLength);
  }
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS HashProperty(const Md0Hash& hash, LPCWSTR name, PUCHAR output, ULONG outputSize,
                      ULONG* resultSize) {
  if (SameText(name, QZR_W("HashDigestLength"))) {
    return AnswerDword(output, outputSize, resultSize, hash.digestLength);
  }
  // The hash object holds no name, block or object length of its own.
  return STATUS_NOT_SUPPORTED;
}

// The list of the algorithm a hash belongs to; the descriptor table has one entry, "MD0".
const BCRYPT_OID_LIST* OidListOf(const Md0Hash& hash) {
  // An unknown kind gives null, which GetProperty answers with STATUS_NOT_SUPPORTED.
  return hash.kind == kMd0Kind ? &kDescriptors[0].oidList : nullptr;
}

NTSTATUS AnswerOidList(const BCRYPT_OID_LIST& list, PUCHAR output, ULONG outputSize,
                       ULONG* resultSize) {
  const OidListLayout layout = LayOutOidList(list);
  const NTSTATUS status =
      AnswerSized(output, outputSize, resultSize, static_cast<ULONG>(layout.size));
  if (status == STATUS_SUCCESS && output != nullptr) WriteOidList(list, layout, output);
  return status;
}

// Checks the handle before the other arguments, so a bad handle is reported first. After that
// check exactly one of algorithm and hash is set, which the branches below rely on.
NTSTATUS WINAPI GetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbOutput,
                            ULONG cbOutput, ULONG* pcbResult, ULONG) {
  Md0Algorithm* algorithm = AlgorithmFromHandle(hObject);
  Md0Hash* hash = algorithm == nullptr ? HashFromHandle(hObject) : nullptr;
  if (algorithm == nullptr && hash == nullptr) return STATUS_INVALID_HANDLE;
  if (pcbResult == nullptr || pszProperty == nullptr) return STATUS_INVALID_PARAMETER;
  // Handled ahead of the split by object type because both types answer it.
  if (SameText(pszProperty, QZR_W("HashOIDList"))) {
    // The algorithm object's list pointer is not trusted: it is a copy in heap memory
    // that the caller could have written; the list of the descriptor is handed out.
    const BCRYPT_OID_LIST* list =
        algorithm != nullptr ? &kDescriptors[0].oidList : OidListOf(*hash);
    if (list == nullptr) return STATUS_NOT_SUPPORTED;
    return AnswerOidList(*list, pbOutput, cbOutput, pcbResult);
  }
  if (algorithm != nullptr) {
    return AlgorithmProperty(*algorithm, pszProperty, pbOutput, cbOutput, pcbResult);
  }
  return HashProperty(*hash, pszProperty, pbOutput, cbOutput, pcbResult);
}

// No property can be set; the handle is not even looked at.
NTSTATUS WINAPI SetProperty(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG) {
  return STATUS_NOT_IMPLEMENTED;
}

// The caller must supply the object memory: a null pbHashObject is refused rather than replaced by
// an allocation. The secret and the flags are ignored.
NTSTATUS WINAPI CreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash,
                           PUCHAR pbHashObject, ULONG cbHashObject, PUCHAR, ULONG, ULONG) {
  const Md0Algorithm* algorithm = AlgorithmFromHandle(hAlgorithm);
  if (algorithm == nullptr) return STATUS_INVALID_HANDLE;
  if (phHash == nullptr || pbHashObject == nullptr) return STATUS_INVALID_PARAMETER;
  if (cbHashObject < algorithm->hashObjectLength) return STATUS_BUFFER_TOO_SMALL;
  Md0Hash hash = {sizeof(Md0Hash), {}, algorithm->digestLength, kMd0Kind};
  std::memcpy(hash.tag, kHashTag, sizeof kHashTag);
  std::memcpy(pbHashObject, &hash, sizeof hash);
  *phHash = pbHashObject;
  return STATUS_SUCCESS;
}

// Checks its arguments but neither reads the input nor changes the hash object. Empty input is an
// error here, not a no-op.
NTSTATUS WINAPI HashData(BCRYPT_HASH_HANDLE hHash, PUCHAR pbInput, ULONG cbInput, ULONG) {
  if (HashFromHandle(hHash) == nullptr) return STATUS_INVALID_HANDLE;
  if (pbInput == nullptr || cbInput == 0) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI FinishHash(BCRYPT_HASH_HANDLE hHash, PUCHAR pbOutput, ULONG cbOutput, ULONG) {
  const Md0Hash* hash = HashFromHandle(hHash);
  if (hash == nullptr) return STATUS_INVALID_HANDLE;
  // The length must match exactly; a larger buffer is refused too. With the descriptor's length of
  // 20 the result is twenty bytes of 0xAB.
  if (cbOutput != hash->digestLength || pbOutput == nullptr) return STATUS_INVALID_PARAMETER;
  std::memset(pbOutput, kDigestByte, cbOutput);
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI DuplicateHash(BCRYPT_HASH_HANDLE hHash, BCRYPT_HASH_HANDLE* phNewHash,
                              PUCHAR pbHashObject, ULONG cbHashObject, ULONG) {
  const Md0Hash* hash = HashFromHandle(hHash);
  if (hash == nullptr) return STATUS_INVALID_HANDLE;
  if (phNewHash == nullptr || pbHashObject == nullptr) return STATUS_INVALID_PARAMETER;
  if (cbHashObject < hash->objectSize) return STATUS_BUFFER_TOO_SMALL;
  // The object holds only its size, tag, digest length and kind, so a byte copy is a complete
  // duplicate. memmove allows the two blocks to overlap.
  std::memmove(pbHashObject, hash, sizeof(Md0Hash));
  *phNewHash = pbHashObject;
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI DestroyHash(BCRYPT_HASH_HANDLE hHash) {
  Md0Hash* hash = HashFromHandle(hHash);
  if (hash == nullptr) return STATUS_INVALID_HANDLE;
  // Clearing the tag makes the handle invalid for later calls. The memory belongs to the caller
  // and is not freed here.
  std::memset(hash, 0, sizeof(Md0Hash));
  return STATUS_SUCCESS;
}

// Filled by position, so the entries must keep the member order of BCRYPT_HASH_FUNCTION_TABLE,
// with the interface version first.
const BCRYPT_HASH_FUNCTION_TABLE kHashTable = {
    {1, 0},
    OpenAlgorithmProvider,
    GetProperty,
    SetProperty,
    CloseAlgorithmProvider,
    CreateHash,
    HashData,
    FinishHash,
    DuplicateHash,
    DestroyHash,
};

}  // namespace

// Only "MD0" is served, whatever provider and algorithm name the router passes.
extern "C" NTSTATUS WINAPI GetHashInterface(LPCWSTR, LPCWSTR, BCRYPT_HASH_FUNCTION_TABLE** table,
                                            ULONG) {
  if (table == nullptr) return STATUS_INVALID_PARAMETER;
  // The router's pointer is not const; the table is never written through it.
  *table = const_cast<BCRYPT_HASH_FUNCTION_TABLE*>(&kHashTable);
  return STATUS_SUCCESS;
}
