// The table as the router receives it, and the members the provider does not serve.
#include <cstring>

#include "provider_test_support.h"

namespace {

using KeyStorageTable = ProviderTest;

// The interface name and the flags take no part in the choice: an arbitrary name with all flag
// bits set and a null name both give the fixture's table.
TEST_F(KeyStorageTable, SameTableWhateverNameAndFlags) {
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* other = nullptr;
  EXPECT_EQ(GetKeyStorageInterface(QZR_W("anything at all"), &other, 0xFFFFFFFF), STATUS_SUCCESS);
  EXPECT_EQ(other, table_);
  // Cleared so that the second call has to write the pointer itself; otherwise the first call's
  // result would satisfy the comparison.
  other = nullptr;
  EXPECT_EQ(GetKeyStorageInterface(nullptr, &other, 0), STATUS_SUCCESS);
  EXPECT_EQ(other, table_);
}

// A null out pointer has to be caught before the table address is stored, since that store would
// go through the null pointer.
TEST_F(KeyStorageTable, NullOutPointerIsRefusedWithoutWriting) {
  EXPECT_NE(GetKeyStorageInterface(QZR_W("x"), nullptr, 0), STATUS_SUCCESS);
}

TEST_F(KeyStorageTable, VersionIsOneZeroAndEveryMemberIsFilled) {
  uint32_t version = 0;
  // The version is a pair of 16-bit numbers, major first. Copied as one little-endian 32-bit
  // value, major 1 and minor 0 read as 0x00000001, while 0 and 1 would read as 0x00010000.
  std::memcpy(&version, &table_->Version, sizeof version);
  EXPECT_EQ(version, 0x00000001u);
  const size_t members = (sizeof *table_ - sizeof table_->Version) / sizeof(void (*)());
  for (size_t i = 0; i < members; ++i) {
    void (*member)() = nullptr;
    std::memcpy(&member,
                reinterpret_cast<const char*>(table_) + sizeof table_->Version + i * sizeof member,
                sizeof member);
    EXPECT_NE(member, nullptr) << "member " << i + 1;
  }
}

// The stubs answer the same for live handles and for rubbish: they look at nothing.
TEST_F(KeyStorageTable, UnservedMembersAreNotSupportedWhateverTheArguments) {
  const NCRYPT_PROV_HANDLE live = OpenProvider();
  const NCRYPT_KEY_HANDLE key = CreateKey(live);
  struct Handles {
    NCRYPT_PROV_HANDLE provider;
    NCRYPT_KEY_HANDLE key;
  };
  // A live pair, zeros, two made-up values, and the live pair swapped. A stub that began to
  // validate handles would answer at least one of these differently.
  const Handles cases[] = {{live, key}, {0, 0}, {0x10, 0x20}, {key, live}};
  for (const Handles& h : cases) {
    SCOPED_TRACE(::testing::Message() << "provider " << h.provider << " key " << h.key);
    BYTE buffer[16] = {};
    // The outputs start at 0 and are compared with 0 after the calls, which shows that a stub
    // writes none of them.
    DWORD size = 0;
    HANDLE event = nullptr;
    NCRYPT_KEY_HANDLE imported = 0;
    NCRYPT_SECRET_HANDLE secret = 0;
    EXPECT_EQ(table_->Encrypt(h.provider, h.key, buffer, sizeof buffer, nullptr, buffer,
                              sizeof buffer, &size, 0),
              NTE_NOT_SUPPORTED);
    EXPECT_EQ(table_->ImportKey(h.provider, 0, QZR_W("PUBLICBLOB"), nullptr, &imported, buffer,
                                sizeof buffer, 0),
              NTE_NOT_SUPPORTED);
    EXPECT_EQ(table_->VerifySignature(h.provider, h.key, nullptr, buffer, sizeof buffer, buffer,
                                      sizeof buffer, 0),
              NTE_NOT_SUPPORTED);
    EXPECT_EQ(table_->PromptUser(h.provider, h.key, QZR_W("op"), 0), NTE_NOT_SUPPORTED);
    EXPECT_EQ(table_->NotifyChangeKey(h.provider, &event, 0), NTE_NOT_SUPPORTED);
    EXPECT_EQ(table_->SecretAgreement(h.provider, h.key, h.key, &secret, 0), NTE_NOT_SUPPORTED);
    // SecretAgreement is expected to leave secret at 0, so DeriveKey and FreeSecret receive 0 in
    // each round and must still answer NTE_NOT_SUPPORTED.
    EXPECT_EQ(table_->DeriveKey(h.provider, secret, QZR_W("HASH"), nullptr, buffer, sizeof buffer,
                                &size, 0),
              NTE_NOT_SUPPORTED);
    EXPECT_EQ(table_->FreeSecret(h.provider, secret), NTE_NOT_SUPPORTED);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(imported, 0u);
    EXPECT_EQ(secret, 0u);
  }
}

TEST_F(KeyStorageTable, FreeBufferAcceptsNull) { EXPECT_EQ(table_->FreeBuffer(nullptr), 0); }

}  // namespace
