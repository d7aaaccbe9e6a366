// The algorithms the provider lists for each operation class, and the single block they
// come in.
#include <cstring>
#include <vector>

#include "provider_test_support.h"

namespace {

using EnumAlgorithms = ProviderTest;

// What one entry of the returned list should hold. The length of name matters too: it tells the
// test where the next string in the block begins.
struct Listed {
  WString name;
  DWORD algorithmClass;
  DWORD operations;
};

// RSA for encryption and signatures, first as it always was; the ECDSA curves for
// signatures only.
std::vector<Listed> Expected(bool withCurves) {
  // 0x14 is the encryption bit 0x4 and the signature bit 0x10 together. RSA has a single entry,
  // under the encryption interface, even when only signatures are asked for.
  std::vector<Listed> listed = {{QZR_W("RSA"), NCRYPT_ASYMMETRIC_ENCRYPTION_INTERFACE, 0x14u}};
  if (!withCurves) return listed;
  for (const WCHAR* curve : {QZR_W("ECDSA_P256"), QZR_W("ECDSA_P384"), QZR_W("ECDSA_P521")}) {
    listed.push_back({curve, NCRYPT_SIGNATURE_INTERFACE, NCRYPT_SIGNATURE_OPERATION});
  }
  return listed;
}

TEST_F(EnumAlgorithms, ListsRsaForAsymmetricAndSignatureClassesAndEcdsaForSignatures) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  // A mask of zero lists the same as 0x14. Otherwise an entry is listed when its operations share
  // a bit with the mask, so 0x4 leaves the curves out, and the extra 0x1 in 0x5 changes nothing.
  const struct {
    DWORD classes;
    bool withCurves;
  } cases[] = {{0x0u, true}, {0x4u, false}, {0x10u, true}, {0x14u, true},
               {0x5u, false}, {0x11u, true}, {0x3Fu, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "classes 0x" << std::hex << c.classes);
    DWORD count = 0;
    NCryptAlgorithmName* list = nullptr;
    ASSERT_EQ(table_->EnumAlgorithms(provider, c.classes, &count, &list, 0), ERROR_SUCCESS);
    const std::vector<Listed> expected = Expected(c.withCurves);
    ASSERT_EQ(count, expected.size());
    ASSERT_NE(list, nullptr);
    // The names live behind the entries, in their order, inside the same block.
    const WCHAR* name = reinterpret_cast<const WCHAR*>(list + count);
    for (DWORD i = 0; i < count; ++i) {
      EXPECT_EQ(WString(list[i].pszName), expected[i].name);
      EXPECT_EQ(list[i].pszName, name);
      EXPECT_EQ(list[i].dwClass, expected[i].algorithmClass);
      EXPECT_EQ(list[i].dwAlgOperations, expected[i].operations);
      EXPECT_EQ(list[i].dwFlags, 0u);
      // Steps over the name and its ending zero: RSA takes four characters, so ECDSA_P256 must
      // begin four past the first name, with no gap.
      name += expected[i].name.size() + 1;
    }
    EXPECT_EQ(table_->FreeBuffer(list), ERROR_SUCCESS);
  }
}

TEST_F(EnumAlgorithms, OtherClassesAloneAreNotSupported) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  // 0x2B is 0x20, 0x8, 0x2 and 0x1 together: several bits at once, yet neither 0x4 nor 0x10.
  for (DWORD classes : {0x1u, 0x2u, 0x8u, 0x20u, 0x2Bu, 0x100u}) {
    SCOPED_TRACE(::testing::Message() << "classes 0x" << std::hex << classes);
    // Marker values, since a refused call must leave both outputs as they were.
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
  // Later arguments are bad as well, so the status shows which check comes first.
  EXPECT_EQ(table_->EnumAlgorithms(0, 0, nullptr, nullptr, 0xFF), NTE_INVALID_HANDLE);
  EXPECT_EQ(table_->EnumAlgorithms(provider, 0, nullptr, &list, 0xFF), NTE_INVALID_PARAMETER);
  EXPECT_EQ(table_->EnumAlgorithms(provider, 0, &count, nullptr, 0xFF), NTE_INVALID_PARAMETER);
  EXPECT_EQ(table_->EnumAlgorithms(provider, 0, &count, &list, 0x41), NTE_BAD_FLAGS);
  // Mask 0x1 alone would give NTE_NOT_SUPPORTED, so the flags are checked before the classes.
  EXPECT_EQ(table_->EnumAlgorithms(provider, 0x1, &count, &list, 0x80), NTE_BAD_FLAGS);
  ASSERT_EQ(table_->EnumAlgorithms(provider, 0, &count, &list, NCRYPT_SILENT_FLAG), ERROR_SUCCESS);
  table_->FreeBuffer(list);
}

}  // namespace
