// On Linux the registry is the QZR_REGISTRY file: what registration leaves in it, and
// what ksptool does when no file is named.
#include "platform/posix/testing.h"
#include "tool_test_fixture.h"

namespace {

const WString kRegistrationKey =
    QZR_W("SYSTEM\\CurrentControlSet\\Control\\Cryptography\\Providers\\Korvane Key Storage Provider\\UM");

// The variable is set in the test process itself. GetRegistryValue, called in this process, and
// the ksptool processes, which inherit the environment, therefore work on the same file.
class RegistryFileTest : public CToolTest {
 protected:
  void SetUp() override {
    CToolTest::SetUp();
    SetTestEnvironment("QZR_REGISTRY", Path("registry.reg"));
  }
  void TearDown() override {
    // An empty value removes the variable, so a later test in the same process does not inherit
    // this test's file.
    SetTestEnvironment("QZR_REGISTRY", "");
    CToolTest::TearDown();
  }
};

TEST_F(RegistryFileTest, RegistrationIsWrittenToTheFileAndRemovedAgain) {
  EXPECT_EXIT_CODE(Ksptool({"register"}), 0);
  DWORD type = 0;
  std::vector<BYTE> image;
  // The test stops here if the value is missing, since the comparison below needs the bytes read
  // into image.
  ASSERT_EQ(qzr_testing::GetRegistryValue(kRegistrationKey, QZR_W("Image"), type, image), ERROR_SUCCESS);
  const std::u16string expected = u"libqzrcng.so";
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(image.data()), expected.size()), expected);

  EXPECT_EXIT_CODE(Ksptool({"unregister"}), 0);
  EXPECT_NE(qzr_testing::GetRegistryValue(kRegistrationKey, QZR_W("Image"), type, image), ERROR_SUCCESS);
}

TEST_F(RegistryFileTest, WithoutARegistryFileNothingIsWrittenAndTheReasonGiven) {
  SetTestEnvironment("QZR_REGISTRY", "");
  // RunProcess is called directly to pass an assignment with nothing after the equals sign. It
  // takes the place of an inherited QZR_REGISTRY, and ksptool must treat the empty value as no
  // file named.
  const ToolRun run = RunProcess(BuiltProgram("ksptool"), {"configure", "--module", "x.dll"},
                                 {"QZR_REGISTRY="}, m_folder);
  EXPECT_EXIT_CODE(run, 2);
  EXPECT_NE(run.errors.find("nothing was written: QZR_REGISTRY is not set"), std::string::npos) << run.errors;
}

TEST_F(RegistryFileTest, ARelativeModulePathIsStoredAbsolute) {
  WriteFile("module.so", "");
  // RunProcess has no way to set a working directory, so a shell changes to the folder first and
  // "./module.so" is resolved there. The single quotes keep paths with spaces whole.
  const ToolRun run = RunProcess("/bin/sh", {"-c", "cd '" + m_folder + "' && '" + BuiltProgram("ksptool") +
                                                      "' configure --module ./module.so"},
                                 m_environment, m_folder);
  EXPECT_EXIT_CODE(run, 0);
  EXPECT_NE(run.output.find("PKCS #11 module         \"" + Path("module.so") + "\""), std::string::npos)
      << run.output;
}

}  // namespace
