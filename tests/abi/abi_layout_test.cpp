// The binary layouts that callers outside this code base rely on: the CNG router reads
// the function tables, the PKCS #11 module and the PIN-dialog library read our records.
// The figures are those of the 32-bit product; the host build checks the same layouts
// with its own word size, so a field moved out of place fails on both.
#include <gtest/gtest.h>

#include <cstddef>

#include "cryptoki/pkcs11_types.h"
#include "encoding/secure_buffer.h"
#include "hash/md0_hash_provider.h"
#include "pindialog/pin_dialog_abi.h"
#include "platform/cng.h"

namespace {

constexpr size_t kWord = sizeof(void*);
constexpr size_t kCkUlong = sizeof(CK_ULONG);

// The 32-bit product packs or naturally aligns these on 4 bytes; the 64-bit host aligns
// a field to its own size.
constexpr size_t AlignUp(size_t offset, size_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

TEST(AbiLayout, KeyStorageTableIsAVersionWordAndTwentySixEntriesInOrder) {
  using Table = NCRYPT_KEY_STORAGE_FUNCTION_TABLE;
  EXPECT_EQ(offsetof(Table, OpenProvider), kWord);
  EXPECT_EQ(offsetof(Table, OpenKey), 2 * kWord);
  EXPECT_EQ(offsetof(Table, FinalizeKey), 8 * kWord);
  EXPECT_EQ(offsetof(Table, FreeBuffer), 12 * kWord);
  EXPECT_EQ(offsetof(Table, Decrypt), 14 * kWord);
  EXPECT_EQ(offsetof(Table, EnumAlgorithms), 16 * kWord);
  EXPECT_EQ(offsetof(Table, ExportKey), 19 * kWord);
  EXPECT_EQ(offsetof(Table, SignHash), 20 * kWord);
  EXPECT_EQ(offsetof(Table, FreeSecret), 26 * kWord);
  EXPECT_EQ(sizeof(Table), 27 * kWord);
}

TEST(AbiLayout, HashTableIsAVersionWordAndNineEntriesInOrder) {
  using Table = BCRYPT_HASH_FUNCTION_TABLE;
  EXPECT_EQ(offsetof(Table, OpenAlgorithmProvider), kWord);
  EXPECT_EQ(offsetof(Table, CloseAlgorithmProvider), 4 * kWord);
  EXPECT_EQ(offsetof(Table, FinishHash), 7 * kWord);
  EXPECT_EQ(offsetof(Table, DestroyHash), 9 * kWord);
  EXPECT_EQ(sizeof(Table), 10 * kWord);
}

TEST(AbiLayout, Md0DescriptorFields) {
  EXPECT_EQ(offsetof(Md0Algorithm, tag), 4u);
  EXPECT_EQ(offsetof(Md0Algorithm, digestLength), 8u);
  EXPECT_EQ(offsetof(Md0Algorithm, hashObjectLength), 12u);
  EXPECT_EQ(offsetof(Md0Algorithm, name), 16u);
  EXPECT_EQ(offsetof(Md0Algorithm, blockLength), 528u);
  EXPECT_EQ(offsetof(Md0Algorithm, oidList), AlignUp(532, alignof(BCRYPT_OID_LIST)));
  if (kWord == 4) {
    EXPECT_EQ(sizeof(Md0Algorithm), 540u);
  }
  EXPECT_EQ(sizeof(Md0Hash), 16u);
}

TEST(AbiLayout, CryptokiRecords) {
  // Packed on one byte on Windows: the function pointers follow the 2-byte version.
  EXPECT_EQ(sizeof(CK_VERSION), 2u);
  EXPECT_EQ(offsetof(CK_FUNCTION_LIST, C_Initialize), kWord == 4 ? 2u : alignof(void*));
  EXPECT_EQ(sizeof(CK_SLOT_INFO), 64 + 32 + kCkUlong + (kCkUlong == 4 ? 4u : 8u));
  EXPECT_EQ(offsetof(CK_SLOT_INFO, flags), 96u);
  EXPECT_EQ(sizeof(CK_ATTRIBUTE), kCkUlong + kWord + kCkUlong);
  EXPECT_EQ(offsetof(CK_RSA_PKCS_OAEP_PARAMS, pSourceData), 3 * kCkUlong);
  EXPECT_EQ(sizeof(CK_RSA_PKCS_PSS_PARAMS), 3 * kCkUlong);
  if (kWord == 4) {
    EXPECT_EQ(kCkUlong, 4u);
    EXPECT_EQ(sizeof(CK_SLOT_INFO), 104u);
    EXPECT_EQ(sizeof(CK_RSA_PKCS_OAEP_PARAMS), 20u);
  }
}

TEST(AbiLayout, PinDialogRecords) {
  EXPECT_EQ(offsetof(DLG_PIN_REQUEST, minPinLength), kWord);
  EXPECT_EQ(offsetof(DLG_PIN_REQUEST, maxPinLength), kWord + 4);
  EXPECT_EQ(offsetof(DLG_PIN_REQUEST, triesNotLow), kWord + 8);
  EXPECT_EQ(offsetof(DLG_PIN_REQUEST, finalTry), kWord + 9);
  EXPECT_EQ(offsetof(DLG_PIN_REQUEST, firstPrompt), kWord + 10);
  EXPECT_EQ(offsetof(DLG_PIN_BUFFER, length), kWord);
  if (kWord == 4) {
    EXPECT_EQ(sizeof(DLG_PIN_REQUEST), 16u);
    EXPECT_EQ(sizeof(DLG_PIN_BUFFER), 8u);
  }
}

TEST(AbiLayout, UiPolicyAndSecureBuffer) {
  EXPECT_EQ(offsetof(NCRYPT_UI_POLICY, dwFlags), 4u);
  EXPECT_EQ(offsetof(NCRYPT_UI_POLICY, pszCreationTitle), 8u);
  if (kWord == 4) {
    EXPECT_EQ(sizeof(NCRYPT_UI_POLICY), 20u);
    EXPECT_EQ(sizeof(CSecureBuffer), 12u);
  }
}

}  // namespace
