// The "MD0" hash provider through the table that GetHashInterface hands out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/cng.h"
#include "provider/exports.h"

namespace {

// The expected first entry of the identifier list: the ten bytes of kOidAlone followed by 0x05
// 0x00, so twelve in all. HashOidListIsCopiedIntoTheOutput compares both arrays byte for byte and
// in this order.
const uint8_t kOidWithNull[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86,
                                0xF7, 0x0D, 0x02, 0x02, 0x05, 0x00};
const uint8_t kOidAlone[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02};

// Gives each test an open algorithm handle and a live hash handle whose object lies in the
// fixture's own memory. Tests can therefore read the object's bytes directly, even after it is
// destroyed.
class Md0 : public ::testing::Test {
 protected:
  // The steps depend on each other: the table comes first, then the algorithm handle, then a hash
  // made from it. A failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_EQ(GetHashInterface(QZR_W("Korvane Key Storage Provider"), QZR_W("MD0"), &table_, 0),
              STATUS_SUCCESS);
    ASSERT_EQ(table_->OpenAlgorithmProvider(&algorithm_, QZR_W("MD0"), 0), STATUS_SUCCESS);
    ASSERT_EQ(
        table_->CreateHash(algorithm_, &hash_, hashObject_, sizeof hashObject_, nullptr, 0, 0),
        STATUS_SUCCESS);
  }

  // The null checks cover a SetUp that stopped half way: without a table both handles are still
  // null, so table_ is not used. A test that destroys hash_ itself has to set it to null.
  void TearDown() override {
    if (hash_ != nullptr) table_->DestroyHash(hash_);
    if (algorithm_ != nullptr) table_->CloseAlgorithmProvider(algorithm_, 0);
  }

  NTSTATUS GetDword(BCRYPT_HANDLE object, const WCHAR* name, ULONG* value) {
    // A start value that no right answer has, so the check for 4 below proves that the call wrote
    // the size. On a failure the size is not judged and the caller gets the status.
    ULONG size = 0xDEAD;
    const NTSTATUS status =
        table_->GetProperty(object, name, reinterpret_cast<PUCHAR>(value), sizeof *value, &size, 0);
    if (status == STATUS_SUCCESS) {
      EXPECT_EQ(size, 4u);
    }
    return status;
  }

  BCRYPT_HASH_FUNCTION_TABLE* table_ = nullptr;
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  // Exactly the 16 bytes that the ObjectLength property reports. The hash handle is the address of
  // this memory, so it must outlive every use of hash_.
  alignas(8) UCHAR hashObject_[16] = {};
};

TEST_F(Md0, GetHashInterfaceAnswersTheSameTableForAnyName) {
  BCRYPT_HASH_FUNCTION_TABLE* other = nullptr;
  // The provider name, algorithm name and flags all differ from those in SetUp, yet the same
  // pointer comes back. Only a null output pointer is refused.
  EXPECT_EQ(GetHashInterface(nullptr, QZR_W("SHA1"), &other, 0xFF), STATUS_SUCCESS);
  EXPECT_EQ(other, table_);
  EXPECT_NE(GetHashInterface(nullptr, QZR_W("MD0"), nullptr, 0), STATUS_SUCCESS);
  uint32_t version = 0;
  // Reads the two 16-bit halves of the version as one number: on a little-endian machine, major 1
  // and minor 0 give 1.
  std::memcpy(&version, &table_->Version, sizeof version);
  EXPECT_EQ(version, 1u);
}

TEST_F(Md0, OpenAlgorithmProviderChecksNameBeforeFlags) {
  // A marker that each refused call must leave in place. It is never used as a handle.
  BCRYPT_ALG_HANDLE other = reinterpret_cast<BCRYPT_ALG_HANDLE>(0x1);
  const struct {
    const char* what;
    BCRYPT_ALG_HANDLE* out;
    const WCHAR* name;
    ULONG flags;
    NTSTATUS expected;
  } cases[] = {
      {"null out", nullptr, QZR_W("MD0"), 0, STATUS_INVALID_PARAMETER},
      {"null name", &other, nullptr, 0, STATUS_INVALID_PARAMETER},
      {"lower case", &other, QZR_W("md0"), 0, STATUS_NOT_SUPPORTED},
      {"other algorithm", &other, QZR_W("SHA1"), 0, STATUS_NOT_SUPPORTED},
      {"empty name", &other, QZR_W(""), 0, STATUS_NOT_SUPPORTED},
      {"HMAC", &other, QZR_W("MD0"), BCRYPT_ALG_HANDLE_HMAC_FLAG, STATUS_HMAC_NOT_SUPPORTED},
      {"HMAC of another algorithm", &other, QZR_W("SHA1"), BCRYPT_ALG_HANDLE_HMAC_FLAG,
       STATUS_NOT_SUPPORTED},
  };
  // The last row shows the order of the checks: both its name and its HMAC flag are refused, and
  // the status is the one for the name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(table_->OpenAlgorithmProvider(c.out, c.name, c.flags), c.expected);
    EXPECT_EQ(other, reinterpret_cast<BCRYPT_ALG_HANDLE>(0x1));
  }
  // Flags other than HMAC are not looked at.
  ASSERT_EQ(table_->OpenAlgorithmProvider(&other, QZR_W("MD0"), 0x20), STATUS_SUCCESS);
  // TearDown knows only algorithm_, so this second handle is closed here.
  EXPECT_EQ(table_->CloseAlgorithmProvider(other, 0), STATUS_SUCCESS);
}

TEST_F(Md0, AlgorithmObjectIsACopyOfTheDescriptor) {
  // The handle is the address of the object itself. The test reads its size at offset 0, the tag
  // at offset 4 and the name, zero-terminated, from offset 16.
  const UCHAR* object = static_cast<const UCHAR*>(algorithm_);
  uint32_t objectSize = 0;
  std::memcpy(&objectSize, object, 4);
  EXPECT_EQ(std::memcmp(object + 4, "AHSM", 4), 0);
  // The size of 540 is asked only of builds with 4-byte pointers.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(objectSize, 540u);
  }
  const WCHAR* name = reinterpret_cast<const WCHAR*>(object + 16);
  EXPECT_EQ(WString(name), QZR_W("MD0"));
}

TEST_F(Md0, NumericProperties) {
  ULONG value = 0;
  ASSERT_EQ(GetDword(algorithm_, QZR_W("HashDigestLength"), &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 20u);
  ASSERT_EQ(GetDword(algorithm_, QZR_W("ObjectLength"), &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 16u);
  ASSERT_EQ(GetDword(algorithm_, QZR_W("HashBlockLength"), &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 64u);
  ASSERT_EQ(GetDword(hash_, QZR_W("HashDigestLength"), &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 20u);
  // The hash object holds no algorithm facts of its own.
  for (const WCHAR* name : {QZR_W("ObjectLength"), QZR_W("HashBlockLength"), QZR_W("AlgorithmName"),
                            QZR_W("hashdigestlength"), QZR_W("Other")}) {
    // Set anew for each name, so a write by any one of the calls shows. The lower-case name in the
    // list proves that property names are compared with case.
    ULONG size = 0xDEAD;
    EXPECT_EQ(table_->GetProperty(hash_, name, reinterpret_cast<PUCHAR>(&value), 4, &size, 0),
              STATUS_NOT_SUPPORTED);
    EXPECT_EQ(size, 0xDEADu) << "nothing is written for an unserved property";
  }
}

TEST_F(Md0, AlgorithmNameWithTheSizeProtocol) {
  UCHAR output[16];
  std::memset(output, 0xCC, sizeof output);
  ULONG size = 0;
  // A null buffer asks for the size and succeeds. The answer is in bytes with the terminator: four
  // 2-byte characters make 8.
  EXPECT_EQ(table_->GetProperty(algorithm_, QZR_W("AlgorithmName"), nullptr, 0, &size, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(size, 8u);
  // Cleared so that the 8 below must come from the failing call. A buffer of 7 is one byte short:
  // the needed size is reported, but no part of the name is written.
  size = 0;
  EXPECT_EQ(table_->GetProperty(algorithm_, QZR_W("AlgorithmName"), output, 7, &size, 0),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(output[0], 0xCC);
  EXPECT_EQ(
      table_->GetProperty(algorithm_, QZR_W("AlgorithmName"), output, sizeof output, &size, 0),
      STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(output, QZR_W("MD0"), 8), 0);
  EXPECT_EQ(output[8], 0xCC);
}

TEST_F(Md0, GetPropertyChecksHandleThenPointers) {
  ULONG size = 0;
  // Readable memory without a tag: the provider has to look at the contents, not just at the
  // pointer.
  alignas(8) UCHAR notAnObject[16] = {};
  EXPECT_EQ(table_->GetProperty(nullptr, QZR_W("ObjectLength"), nullptr, 0, &size, 0),
            STATUS_INVALID_HANDLE);
  EXPECT_EQ(table_->GetProperty(notAnObject, QZR_W("ObjectLength"), nullptr, 0, &size, 0),
            STATUS_INVALID_HANDLE);
  // An address so low that nothing is normally mapped there. The call must return a status rather
  // than crash on reading it.
  EXPECT_EQ(table_->GetProperty(reinterpret_cast<BCRYPT_HANDLE>(0x10), QZR_W("ObjectLength"),
                                nullptr, 0, &size, 0),
            STATUS_INVALID_HANDLE);
  EXPECT_EQ(table_->GetProperty(algorithm_, nullptr, nullptr, 0, &size, 0),
            STATUS_INVALID_PARAMETER);
  // The size pointer is required even when no buffer is given, since the size is then the only
  // result.
  EXPECT_EQ(table_->GetProperty(algorithm_, QZR_W("ObjectLength"), nullptr, 0, nullptr, 0),
            STATUS_INVALID_PARAMETER);
}

// The identifier list is laid into the caller's block: header, entries, bytes, with the
// pointers pointing into that block, and valid wherever the block sits.
TEST_F(Md0, HashOidListIsCopiedIntoTheOutput) {
  for (BCRYPT_HANDLE object :
       {static_cast<BCRYPT_HANDLE>(algorithm_), static_cast<BCRYPT_HANDLE>(hash_)}) {
    ULONG size = 0;
    ASSERT_EQ(table_->GetProperty(object, QZR_W("HashOIDList"), nullptr, 0, &size, 0),
              STATUS_SUCCESS);
    // With 4-byte pointers this is 8 for the header, 2 * 8 for the entries and 12 + 10 for the
    // bytes, 46 in all. With 8-byte pointers the structures double and the sum is 16 + 32 + 22 =
    // 70.
    const ULONG expectedSize = sizeof(BCRYPT_OID_LIST) + 2 * sizeof(BCRYPT_OID) + 12 + 10;
    ASSERT_EQ(size, expectedSize);
    if (sizeof(void*) == 4) {
      EXPECT_EQ(size, 46u);
    }

    std::vector<UCHAR> small(size - 1, 0xCC);
    ULONG reported = 0;
    EXPECT_EQ(table_->GetProperty(object, QZR_W("HashOIDList"), small.data(),
                                  static_cast<ULONG>(small.size()), &reported, 0),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(reported, size);
    EXPECT_EQ(small[0], 0xCC);

    // Eight spare bytes, filled with a pattern, show a write past the end of the list.
    std::vector<UCHAR> output(size + 8, 0xCC);
    ASSERT_EQ(table_->GetProperty(object, QZR_W("HashOIDList"), output.data(),
                                  static_cast<ULONG>(output.size()), &reported, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(output[size], 0xCC) << "nothing beyond the list is written";
    // Copied out rather than cast, so the read does not rely on how the byte block is aligned.
    BCRYPT_OID_LIST list;
    std::memcpy(&list, output.data(), sizeof list);
    ASSERT_EQ(list.dwOIDCount, 2u);
    const UCHAR* begin = output.data();
    const UCHAR* end = begin + size;
    ASSERT_EQ(reinterpret_cast<const UCHAR*>(list.pOIDs), begin + sizeof list);
    BCRYPT_OID oids[2];
    std::memcpy(oids, list.pOIDs, sizeof oids);
    ASSERT_EQ(oids[0].cbOID, 12u);
    ASSERT_EQ(oids[1].cbOID, 10u);
    // The bounds are asserted before the bytes are compared, so a pointer outside the block ends
    // the test instead of being read through.
    for (const BCRYPT_OID& oid : oids) {
      ASSERT_GE(oid.pbOID, begin);
      ASSERT_LE(oid.pbOID + oid.cbOID, end);
    }
    EXPECT_EQ(std::memcmp(oids[0].pbOID, kOidWithNull, 12), 0);
    EXPECT_EQ(std::memcmp(oids[1].pbOID, kOidAlone, 10), 0);
  }
}

TEST_F(Md0, SetPropertyIsNotImplemented) {
  ULONG value = 1;
  EXPECT_EQ(table_->SetProperty(algorithm_, QZR_W("ObjectLength"), reinterpret_cast<PUCHAR>(&value),
                                4, 0),
            STATUS_NOT_IMPLEMENTED);
  // With every argument null the status is still the same, so no argument check comes before the
  // refusal.
  EXPECT_EQ(table_->SetProperty(nullptr, nullptr, nullptr, 0, 0), STATUS_NOT_IMPLEMENTED);
}

TEST_F(Md0, CreateHashNeedsSixteenBytes) {
  alignas(8) UCHAR memory[32];
  BCRYPT_HASH_HANDLE hash = nullptr;
  EXPECT_EQ(table_->CreateHash(nullptr, &hash, memory, 32, nullptr, 0, 0), STATUS_INVALID_HANDLE);
  // A live hash handle is refused too: the handle must be of the algorithm kind, not just any
  // object of this provider.
  EXPECT_EQ(table_->CreateHash(hash_, &hash, memory, 32, nullptr, 0, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(table_->CreateHash(algorithm_, nullptr, memory, 32, nullptr, 0, 0),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(table_->CreateHash(algorithm_, &hash, nullptr, 32, nullptr, 0, 0),
            STATUS_INVALID_PARAMETER);
  // One byte below the limit; the call with 16 further down is the smallest that succeeds.
  EXPECT_EQ(table_->CreateHash(algorithm_, &hash, memory, 15, nullptr, 0, 0),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(hash, nullptr);
  // A secret does not make it keyed, and is not read.
  UCHAR secret[4] = {1, 2, 3, 4};
  ASSERT_EQ(table_->CreateHash(algorithm_, &hash, memory, 16, secret, 4, 0), STATUS_SUCCESS);
  // The object is built in the caller's memory and the handle is its address, so the caller must
  // keep that memory until DestroyHash.
  EXPECT_EQ(hash, memory);
  // The object as four 32-bit fields: 16 at offset 0, the tag at offset 4, then 20 and 1 at
  // offsets 8 and 12. The tag is compared as bytes, not against this array.
  const uint32_t expected[4] = {16, 0, 20, 1};
  uint32_t fields[4];
  std::memcpy(fields, memory, 16);
  EXPECT_EQ(fields[0], expected[0]);
  EXPECT_EQ(std::memcmp(memory + 4, "HHSM", 4), 0);
  EXPECT_EQ(fields[2], expected[2]);
  EXPECT_EQ(fields[3], expected[3]);
  EXPECT_EQ(table_->DestroyHash(hash), STATUS_SUCCESS);
}

TEST_F(Md0, EveryFinishedHashIsTwentyAbBytes) {
  UCHAR data[3] = {1, 2, 3};
  EXPECT_EQ(table_->HashData(hash_, data, 0, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(table_->HashData(hash_, nullptr, 3, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(table_->HashData(algorithm_, data, 3, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(table_->HashData(hash_, data, 3, 0), STATUS_SUCCESS);

  UCHAR digest[32];
  // The length must be exactly 20: a larger buffer is refused just as a shorter one is.
  for (ULONG wrong : {16u, 19u, 21u, 32u}) {
    EXPECT_EQ(table_->FinishHash(hash_, digest, wrong, 0), STATUS_INVALID_PARAMETER) << wrong;
  }
  EXPECT_EQ(table_->FinishHash(hash_, nullptr, 20, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(table_->FinishHash(algorithm_, digest, 20, 0), STATUS_INVALID_HANDLE);

  const std::vector<UCHAR> expected(20, 0xAB);
  // The first round follows three bytes of data and the second follows none, yet both give the
  // same digest. Finishing, or a refused attempt at it, therefore leaves the handle usable.
  for (int round = 0; round < 2; ++round) {
    std::memset(digest, 0, sizeof digest);
    ASSERT_EQ(table_->FinishHash(hash_, digest, 20, 0), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<UCHAR>(digest, digest + 20), expected);
    // The byte after the digest keeps its zero, so no more than 20 bytes are written.
    EXPECT_EQ(digest[20], 0);
  }
}

TEST_F(Md0, DuplicateHashCopiesTheObject) {
  alignas(8) UCHAR memory[16];
  BCRYPT_HASH_HANDLE copy = nullptr;
  EXPECT_EQ(table_->DuplicateHash(algorithm_, &copy, memory, 16, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(table_->DuplicateHash(hash_, nullptr, memory, 16, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(table_->DuplicateHash(hash_, &copy, nullptr, 16, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(table_->DuplicateHash(hash_, &copy, memory, 15, 0), STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(table_->DuplicateHash(hash_, &copy, memory, 16, 0), STATUS_SUCCESS);
  EXPECT_EQ(copy, memory);
  // All 16 bytes are equal although the two objects lie at different addresses, so the object
  // holds nothing that depends on its own place.
  EXPECT_EQ(std::memcmp(memory, hashObject_, 16), 0);
  UCHAR digest[20];
  ASSERT_EQ(table_->FinishHash(copy, digest, 20, 0), STATUS_SUCCESS);
  EXPECT_EQ(digest[19], 0xAB);
  EXPECT_EQ(table_->DestroyHash(copy), STATUS_SUCCESS);
  // The original is untouched by destroying its copy.
  EXPECT_EQ(table_->HashData(hash_, digest, 1, 0), STATUS_SUCCESS);
}

TEST_F(Md0, DestroyedHashAndHandlesOfTheWrongKind) {
  EXPECT_EQ(table_->CloseAlgorithmProvider(hash_, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(table_->CloseAlgorithmProvider(nullptr, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(table_->DestroyHash(algorithm_), STATUS_INVALID_HANDLE);
  EXPECT_EQ(table_->DestroyHash(nullptr), STATUS_INVALID_HANDLE);

  ASSERT_EQ(table_->DestroyHash(hash_), STATUS_SUCCESS);
  // Destroying clears the whole object, tag included, while the memory stays with the fixture.
  // That is why the later calls on the old handle read valid memory and answer with an invalid
  // handle.
  EXPECT_EQ(std::vector<UCHAR>(hashObject_, hashObject_ + 16), std::vector<UCHAR>(16, 0));
  UCHAR data[1] = {0};
  EXPECT_EQ(table_->HashData(hash_, data, 1, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(table_->DestroyHash(hash_), STATUS_INVALID_HANDLE);
  // Keeps TearDown from passing the destroyed handle on again.
  hash_ = nullptr;
}

}  // namespace
