// The binary layouts that callers outside this code base rely on: the CNG router reads
// the function tables, the PKCS #11 module and the PIN-dialog library read our records.
// Each target has its own figures, written out in full below: 32-bit Windows (pointers
// and CK_ULONG of 4 bytes, PKCS #11 packed on 1), 64-bit Windows (LLP64: pointers of 8,
// CK_ULONG still 4, PKCS #11 packed on 1, everything else natural) and 64-bit Linux
// (pointers and CK_ULONG of 8, natural alignment). A field moved, a packing lost or a
// type widened changes one of them.
#include <gtest/gtest.h>

#include <cstddef>

#include "cryptoki/pkcs11_types.h"
#include "encoding/secure_buffer.h"
#include "hash/md0_hash_provider.h"
#include "pindialog/pin_dialog_abi.h"
#include "platform/cng.h"

namespace {

struct Layout {
  size_t word;  // a pointer, a window handle, a slot of a function table
  size_t ckUlong;
  // The CNG key storage and hash tables: a version, then one word per entry.
  size_t keyStorageTable;
  size_t hashTable;
  // The "MD0" descriptor and its object identifier list.
  size_t oidList;
  size_t md0OidListAt;
  size_t md0Descriptor;
  // PKCS #11.
  size_t functionListFirstEntry;
  size_t functionList;
  size_t slotInfo;
  size_t tokenInfo;
  size_t info;
  size_t attribute;
  size_t attributeValueAt;
  size_t attributeLengthAt;
  size_t mechanism;
  size_t oaepParams;
  size_t oaepSourceDataAt;
  size_t pssParams;
  // The PIN-dialog library.
  size_t pinRequest;
  size_t pinBuffer;
  size_t pinBufferLengthAt;
  // NCRYPT_UI_POLICY and the provider's own buffer object.
  size_t uiPolicy;
  size_t secureBuffer;
};

#if defined(_WIN32) && !defined(_WIN64)
constexpr Layout kTarget = {
    4, 4,       // word, CK_ULONG
    108, 40,    // 27 and 10 words
    8, 532, 540,
    2, 274, 104, 160, 72, 12, 4, 8, 12, 20, 12, 12,
    16, 8, 4,
    20, 12,
};
#elif defined(_WIN64)
constexpr Layout kTarget = {
    8, 4,
    216, 80,
    16, 536, 552,
    2, 546, 104, 160, 72, 16, 4, 12, 16, 24, 12, 12,
    24, 16, 8,
    32, 24,
};
#else
constexpr Layout kTarget = {
    8, 8,
    216, 80,
    16, 536, 552,
    8, 552, 112, 208, 88, 24, 8, 16, 24, 40, 24, 24,
    24, 16, 8,
    32, 24,
};
#endif

TEST(AbiLayout, WordsAndCryptokiIntegers) {
  EXPECT_EQ(sizeof(void*), kTarget.word);
  EXPECT_EQ(sizeof(HWND), kTarget.word) << "the \"HWND Handle\" property is one window handle";
  EXPECT_EQ(sizeof(ULONG_PTR), kTarget.word);
  EXPECT_EQ(sizeof(CK_ULONG), kTarget.ckUlong);
  EXPECT_EQ(sizeof(CK_LONG), kTarget.ckUlong);
  EXPECT_EQ(sizeof(DWORD), 4u);
  EXPECT_EQ(sizeof(WCHAR), 2u);
}

TEST(AbiLayout, KeyStorageTableIsAVersionWordAndTwentySixEntriesInOrder) {
  using Table = NCRYPT_KEY_STORAGE_FUNCTION_TABLE;
  const size_t word = kTarget.word;
  EXPECT_EQ(offsetof(Table, OpenProvider), word);
  EXPECT_EQ(offsetof(Table, OpenKey), 2 * word);
  EXPECT_EQ(offsetof(Table, FinalizeKey), 8 * word);
  EXPECT_EQ(offsetof(Table, FreeBuffer), 12 * word);
  EXPECT_EQ(offsetof(Table, Decrypt), 14 * word);
  EXPECT_EQ(offsetof(Table, EnumAlgorithms), 16 * word);
  EXPECT_EQ(offsetof(Table, ExportKey), 19 * word);
  EXPECT_EQ(offsetof(Table, SignHash), 20 * word);
  EXPECT_EQ(offsetof(Table, FreeSecret), 26 * word);
  EXPECT_EQ(sizeof(Table), kTarget.keyStorageTable);
}

TEST(AbiLayout, HashTableIsAVersionWordAndNineEntriesInOrder) {
  using Table = BCRYPT_HASH_FUNCTION_TABLE;
  const size_t word = kTarget.word;
  EXPECT_EQ(offsetof(Table, OpenAlgorithmProvider), word);
  EXPECT_EQ(offsetof(Table, CloseAlgorithmProvider), 4 * word);
  EXPECT_EQ(offsetof(Table, FinishHash), 7 * word);
  EXPECT_EQ(offsetof(Table, DestroyHash), 9 * word);
  EXPECT_EQ(sizeof(Table), kTarget.hashTable);
}

TEST(AbiLayout, Md0DescriptorFieldsAndItsOidList) {
  EXPECT_EQ(offsetof(Md0Algorithm, tag), 4u);
  EXPECT_EQ(offsetof(Md0Algorithm, digestLength), 8u);
  EXPECT_EQ(offsetof(Md0Algorithm, hashObjectLength), 12u);
  EXPECT_EQ(offsetof(Md0Algorithm, name), 16u);
  EXPECT_EQ(offsetof(Md0Algorithm, blockLength), 528u);
  EXPECT_EQ(offsetof(Md0Algorithm, oidList), kTarget.md0OidListAt);
  EXPECT_EQ(sizeof(Md0Algorithm), kTarget.md0Descriptor);
  EXPECT_EQ(sizeof(BCRYPT_OID_LIST), kTarget.oidList);
  EXPECT_EQ(offsetof(BCRYPT_OID_LIST, pOIDs), kTarget.word);
  EXPECT_EQ(sizeof(BCRYPT_OID), 2 * kTarget.word);
  EXPECT_EQ(sizeof(Md0Hash), 16u);
}

TEST(AbiLayout, CryptokiRecords) {
  EXPECT_EQ(sizeof(CK_VERSION), 2u);
  EXPECT_EQ(offsetof(CK_FUNCTION_LIST, C_Initialize), kTarget.functionListFirstEntry);
  EXPECT_EQ(sizeof(CK_FUNCTION_LIST), kTarget.functionList);
  EXPECT_EQ(offsetof(CK_SLOT_INFO, flags), 96u);
  EXPECT_EQ(sizeof(CK_SLOT_INFO), kTarget.slotInfo);
  EXPECT_EQ(offsetof(CK_TOKEN_INFO, flags), 96u);
  EXPECT_EQ(sizeof(CK_TOKEN_INFO), kTarget.tokenInfo);
  EXPECT_EQ(sizeof(CK_INFO), kTarget.info);
  EXPECT_EQ(offsetof(CK_ATTRIBUTE, pValue), kTarget.attributeValueAt);
  EXPECT_EQ(offsetof(CK_ATTRIBUTE, ulValueLen), kTarget.attributeLengthAt);
  EXPECT_EQ(sizeof(CK_ATTRIBUTE), kTarget.attribute);
  EXPECT_EQ(offsetof(CK_MECHANISM, pParameter), kTarget.attributeValueAt);
  EXPECT_EQ(sizeof(CK_MECHANISM), kTarget.mechanism);
  EXPECT_EQ(offsetof(CK_RSA_PKCS_OAEP_PARAMS, pSourceData), kTarget.oaepSourceDataAt);
  EXPECT_EQ(sizeof(CK_RSA_PKCS_OAEP_PARAMS), kTarget.oaepParams);
  EXPECT_EQ(sizeof(CK_RSA_PKCS_PSS_PARAMS), kTarget.pssParams);
}

TEST(AbiLayout, PinDialogListAndRecords) {
  EXPECT_EQ(sizeof(DLG_WORD), kTarget.word) << "a slot of the list holds a function address";
  EXPECT_EQ(offsetof(DLG_PIN_REQUEST, minPinLength), kTarget.word);
  EXPECT_EQ(offsetof(DLG_PIN_REQUEST, maxPinLength), kTarget.word + 4);
  EXPECT_EQ(offsetof(DLG_PIN_REQUEST, triesNotLow), kTarget.word + 8);
  EXPECT_EQ(offsetof(DLG_PIN_REQUEST, finalTry), kTarget.word + 9);
  EXPECT_EQ(offsetof(DLG_PIN_REQUEST, firstPrompt), kTarget.word + 10);
  EXPECT_EQ(sizeof(DLG_PIN_REQUEST), kTarget.pinRequest);
  EXPECT_EQ(offsetof(DLG_PIN_BUFFER, length), kTarget.pinBufferLengthAt);
  EXPECT_EQ(sizeof(DLG_PIN_BUFFER), kTarget.pinBuffer);
}

TEST(AbiLayout, UiPolicyAndSecureBuffer) {
  EXPECT_EQ(offsetof(NCRYPT_UI_POLICY, dwFlags), 4u);
  EXPECT_EQ(offsetof(NCRYPT_UI_POLICY, pszCreationTitle), 8u);
  EXPECT_EQ(offsetof(NCRYPT_UI_POLICY, pszDescription), 8 + 2 * kTarget.word);
  EXPECT_EQ(sizeof(NCRYPT_UI_POLICY), kTarget.uiPolicy);
  EXPECT_EQ(sizeof(CSecureBuffer), kTarget.secureBuffer);
}

}  // namespace
