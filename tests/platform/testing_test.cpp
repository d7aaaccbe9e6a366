// The registry hooks for tests, on both targets.
#include "platform/posix/testing.h"

#include <gtest/gtest.h>

namespace {

const WString kKey = QZR_W("Software\\Ostravel\\Korvane\\Testing hooks");

class TestingHooks : public ::testing::Test {
 protected:
  // Clears what an aborted earlier run may have left. This relies on deleting an absent tree being
  // a success, which the test below checks at its end.
  void SetUp() override { ASSERT_EQ(qzr_testing::DeleteRegistryTree(kKey), ERROR_SUCCESS); }
  // Runs even when an ASSERT has ended the test body early, so the values don't outlive the test.
  void TearDown() override { qzr_testing::DeleteRegistryTree(kKey); }
};

TEST_F(TestingHooks, ValuesAreSetReadAndCleared) {
  ASSERT_EQ(qzr_testing::SetRegistryString(kKey, QZR_W("ProductName"), QZR_W("Acme")), ERROR_SUCCESS);
  // No step creates the subkey beforehand: setting a value has to make the path.
  ASSERT_EQ(qzr_testing::SetRegistryDword(kKey + QZR_W("\\Sub"), QZR_W("Rebrand"), 1), ERROR_SUCCESS);
  ASSERT_EQ(qzr_testing::SetRegistryBinary(kKey, QZR_W("Provider"), {1, 2, 3}), ERROR_SUCCESS);
  ASSERT_EQ(qzr_testing::SetRegistryString(kKey, QZR_W("Expand"), QZR_W("%X%"), REG_EXPAND_SZ), ERROR_SUCCESS);

  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_EQ(qzr_testing::GetRegistryValue(kKey, QZR_W("ProductName"), type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The data is UTF-16 little-endian with its terminator: four letters and a null make ten bytes.
  EXPECT_EQ(data, (std::vector<BYTE>{'A', 0, 'c', 0, 'm', 0, 'e', 0, 0, 0}));
  ASSERT_EQ(qzr_testing::GetRegistryValue(kKey + QZR_W("\\Sub"), QZR_W("Rebrand"), type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  // A DWORD is read back as four bytes, lowest first.
  EXPECT_EQ(data, (std::vector<BYTE>{1, 0, 0, 0}));
  ASSERT_EQ(qzr_testing::GetRegistryValue(kKey, QZR_W("Provider"), type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(data, (std::vector<BYTE>{1, 2, 3}));
  ASSERT_EQ(qzr_testing::GetRegistryValue(kKey, QZR_W("Expand"), type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));

  EXPECT_EQ(qzr_testing::ClearRegistryValue(kKey, QZR_W("Provider")), ERROR_SUCCESS);
  EXPECT_EQ(qzr_testing::GetRegistryValue(kKey, QZR_W("Provider"), type, data), ERROR_FILE_NOT_FOUND);
  // Clearing twice reports the missing value, unlike deleting a missing tree, which succeeds.
  EXPECT_EQ(qzr_testing::ClearRegistryValue(kKey, QZR_W("Provider")), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(qzr_testing::DeleteRegistryTree(kKey), ERROR_SUCCESS);
  // The value under the subkey must be gone too, which shows that the delete reaches below the key
  // it is given.
  EXPECT_EQ(qzr_testing::GetRegistryValue(kKey + QZR_W("\\Sub"), QZR_W("Rebrand"), type, data),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(qzr_testing::DeleteRegistryTree(kKey), ERROR_SUCCESS) << "nothing there is fine";
}

}  // namespace
