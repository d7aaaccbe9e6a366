#include "cryptoki/check_ck_rv.h"

#include <gtest/gtest.h>

namespace {

struct Translation {
  uint32_t ckrv;
  uint32_t status;
};

// Every row of the translation, and a few values that fall to NTE_FAIL.
const Translation kTranslations[] = {
    {0x002, 0x8009000E}, {0x030, 0x80100014}, {0x031, 0x80090023}, {0x032, 0x80100069},
    {0x040, 0x80090005}, {0x041, 0x80090004}, {0x050, 0x8010006E}, {0x0A0, 0x8010006B},
    {0x0A1, 0x8010002A}, {0x0A2, 0x8010002A}, {0x0A3, 0x8010006C}, {0x0A4, 0x8010006C},
    {0x0B3, 0x80100069}, {0x0C0, 0x80090006}, {0x0C1, 0x80090004}, {0x0E0, 0x80100069},
    {0x0E1, 0x80100065}, {0x101, 0x8010006A}, {0x110, 0x80090005}, {0x112, 0x80090004},
    {0x140, 0x80090029}, {0x40000, 0x8010006C},
    // Fall through to NTE_FAIL.
    {0x005, 0x80090020}, {0x006, 0x80090020}, {0x007, 0x80090020}, {0x060, 0x80090020},
    {0x070, 0x80090020}, {0x071, 0x80090020}, {0x090, 0x80090020}, {0x021, 0x80090020},
    {0x150, 0x80090020}, {0x001, 0x80090020}, {0x7FFFFFFF, 0x80090020},
    // Windows statuses pass unchanged.
    {0x80090022, 0x80090022}, {0x80000001, 0x80000001}, {0xFFFFFFFF, 0xFFFFFFFF},
};

TEST(CheckCkRv, FailuresLeaveTheirStatusInLastError) {
  for (const Translation& t : kTranslations) {
    SCOPED_TRACE(::testing::Message() << std::hex << "CK_RV 0x" << t.ckrv);
    SetLastError(0x12345678);
    EXPECT_FALSE(CheckCkRv(t.ckrv));
    EXPECT_EQ(GetLastError(), t.status);
  }
}

TEST(CheckCkRv, OnlyCkrOkLeavesLastErrorAlone) {
  SetLastError(0x12345678);
  EXPECT_TRUE(CheckCkRv(CKR_OK));
  EXPECT_EQ(GetLastError(), 0x12345678u);
}

// The answers that mean success for a login or C_Initialize are failures of every other
// call: a signature call answering them has made no signature.
TEST(CheckCkRv, AlreadyLoggedInAndAlreadyInitializedAreFailures) {
  for (CK_RV value : {CKR_USER_ALREADY_LOGGED_IN, CKR_CRYPTOKI_ALREADY_INITIALIZED}) {
    SCOPED_TRACE(value);
    SetLastError(0);
    EXPECT_FALSE(CheckCkRv(value));
    EXPECT_EQ(GetLastError(), 0x80090020u);
  }
}

// Where CK_ULONG is 64 bits, a value is never cut to its low 32 bits: 0x100000000 is not
// CKR_OK, and 0x1_8009_0022 is no Windows status. A provider status widened with its
// sign still travels unchanged.
TEST(CheckCkRv, ValuesAbove32BitsAreTakenWhole) {
  if (sizeof(CK_RV) < 8) GTEST_SKIP() << "CK_RV is 32 bits on this target";
  const struct {
    unsigned long long value;
    uint32_t status;
  } cases[] = {
      {0x100000000ull, 0x80090020u},
      {0x100000100ull, 0x80090020u},
      {0x180090022ull, 0x80090020u},
      {0xFFFFFFFF80090016ull, 0x80090016u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.value);
    const CK_RV value = static_cast<CK_RV>(c.value);
    SetLastError(0);
    EXPECT_FALSE(CheckCkRv(value));
    EXPECT_EQ(GetLastError(), c.status);
    EXPECT_EQ(TranslateCkRv(value), c.status);
  }
}

}  // namespace
