#include "operations/check_ck_rv.h"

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
    {0x40000, 0x8010006C},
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

TEST(CheckCkRv, SuccessValuesLeaveLastErrorAlone) {
  for (uint32_t ok : {0x000u, 0x100u, 0x191u}) {
    SCOPED_TRACE(ok);
    SetLastError(0x12345678);
    EXPECT_TRUE(CheckCkRv(ok));
    EXPECT_EQ(GetLastError(), 0x12345678u);
  }
}

}  // namespace
