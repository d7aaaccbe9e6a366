// The one algorithm the provider lists, and the single block it comes in.
#include <cstring>

#include "provider_test_support.h"

namespace {

using EnumAlgorithms = ProviderTest;

TEST_F(EnumAlgorithms, ListsRsaForAsymmetricAndSignatureClasses) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  for (DWORD classes : {0x0u, 0x4u, 0x10u, 0x14u, 0x5u, 0x11u, 0x3Fu}) {
    SCOPED_TRACE(::testing::Message() << "classes 0x" << std::hex << classes);
    DWORD count = 0;
    NCryptAlgorithmName* list = nullptr;
    ASSERT_EQ(table_->EnumAlgorithms(provider, classes, &count, &list, 0), ERROR_SUCCESS);
    ASSERT_EQ(count, 1u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(WString(list->pszName), QZR_W("RSA"));
    EXPECT_EQ(list->dwClass, 3u);
    EXPECT_EQ(list->dwAlgOperations, 0x14u);
    EXPECT_EQ(list->dwFlags, 0u);
    // The name lives right behind the entry, inside the same block.
    EXPECT_EQ(reinterpret_cast<const BYTE*>(list->pszName),
              reinterpret_cast<const BYTE*>(list + 1));
    EXPECT_EQ(table_->FreeBuffer(list), ERROR_SUCCESS);
  }
}

TEST_F(EnumAlgorithms, OtherClassesAloneAreNotSupported) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  for (DWORD classes : {0x1u, 0x2u, 0x8u, 0x20u, 0x2Bu, 0x100u}) {
    SCOPED_TRACE(::testing::Message() << "classes 0x" << std::hex << classes);
    DWORD count = 77;
    NCryptAlgorithmName* list = reinterpret_cast<NCryptAlgorithmName*>(0x1);
    EXPECT_EQ(table_->EnumAlgorithms(provider, classes, &count, &list, 0), NTE_NOT_SUPPORTED);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(list, reinterpret_cast<NCryptAlgorithmName*>(0x1));
  }
}

TEST_F(EnumAlgorithms, ChecksHandlePointersAndFlagsInOrder) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  DWORD count = 0;
  NCryptAlgorithmName* list = nullptr;
  EXPECT_EQ(table_->EnumAlgorithms(0, 0, nullptr, nullptr, 0xFF), NTE_INVALID_HANDLE);
  EXPECT_EQ(table_->EnumAlgorithms(provider, 0, nullptr, &list, 0xFF), NTE_INVALID_PARAMETER);
  EXPECT_EQ(table_->EnumAlgorithms(provider, 0, &count, nullptr, 0xFF), NTE_INVALID_PARAMETER);
  EXPECT_EQ(table_->EnumAlgorithms(provider, 0, &count, &list, 0x41), NTE_BAD_FLAGS);
  EXPECT_EQ(table_->EnumAlgorithms(provider, 0x1, &count, &list, 0x80), NTE_BAD_FLAGS);
  ASSERT_EQ(table_->EnumAlgorithms(provider, 0, &count, &list, NCRYPT_SILENT_FLAG), ERROR_SUCCESS);
  table_->FreeBuffer(list);
}

}  // namespace
