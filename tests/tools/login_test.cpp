// What a command that needs the token's login reports when the login cannot happen.
#include "tool_test_fixture.h"

namespace {

class TypedPinTest : public CToolTest {
 protected:
  void SetUp() override {
    CToolTest::SetUp();
    CreateToken(Pin::kTyped);
    ImportKey(kTestKey);
  }
};

TEST_F(TypedPinTest, SilentCreationOnATokenThatNeedsAPinIsRefused) {
  const ToolRun run = Ksptool({"create", "silent key", "--silent"});
  EXPECT_EXIT_CODE(run, 1);
  EXPECT_NE(run.errors.find("NTE_UI_REQUIRED (0x8009002E): a PIN must be typed but silent mode was asked"),
            std::string::npos)
      << run.errors;
}

TEST_F(TypedPinTest, AWrongPinInThePinFileEndsWithTheTokensAnswer) {
  // The PIN passes through CredProtectA inside the provider.
  if (RunningUnderWine()) GTEST_SKIP() << "Wine lacks CredProtectA";
  WriteFile("pin.txt", "000000\n");
  WriteFile("data.txt", "data");
  const ToolRun run = Ksptool({"sign", kTestKey, Path("data.txt")});
  EXPECT_EXIT_CODE(run, 1);
  EXPECT_NE(run.errors.find("SCARD_W_CHV_BLOCKED (0x8010006C): the PIN is locked or expired"), std::string::npos)
      << run.errors;
}

}  // namespace
