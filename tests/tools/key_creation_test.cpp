// create: a key pair generated on the token through CreatePersistedKey, its
// properties and FinalizeKey, then read back by show in another process.
#include "tool_test_fixture.h"

namespace {

using CreateCommandTest = CKeyToolTest;

// The length asked for, 1024, differs from the default of 2048 that show reports below, so a
// create that ignored --length would fail here.
TEST_F(CreateCommandTest, CreateThenShowReportsTheKeyAsRequested) {
  const ToolRun created = Ksptool({"create", "new key", "--length", "1024", "--usage", "sign"});
  EXPECT_EXIT_CODE(created, 0);
  EXPECT_NE(created.output.find("created key \"new key\": RSA 1024 bits, usage sign"), std::string::npos);

  const ToolRun shown = Ksptool({"show", "new key"});
  EXPECT_EXIT_CODE(shown, 0);
  // Each line is looked for by itself, so order and additional lines do not matter, but the
  // spacing between label and value must match exactly.
  for (const char* line : {"Name              \"new key\"", "Unique Name       \"new key\"",
                           "Algorithm Name    \"RSA\"", "Algorithm Group   \"RSA\"", "Length            1024 bits",
                           "Block Length      1024 bits", "Key Usage         0x00000002: sign",
                           "Export Policy     0x00000000: not exportable", "Key Type          0x00000000: user key",
                           "UI Policy         version 1, flags none, creation title none"}) {
    EXPECT_NE(shown.output.find(line), std::string::npos) << line << "\n" << shown.output;
  }
  // The text between these two fragments, where the smallest and largest lengths stand, is not
  // compared, so a token with other limits still passes.
  EXPECT_NE(shown.output.find("Lengths           min "), std::string::npos);
  EXPECT_NE(shown.output.find(", default 2048 bits"), std::string::npos) << shown.output;
}

}  // namespace
