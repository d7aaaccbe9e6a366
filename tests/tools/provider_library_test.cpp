// Loading the provider library by path and reading it through its function tables.
#include "tool_test_fixture.h"

namespace {

using ProviderLibraryTest = CToolTest;

TEST_F(ProviderLibraryTest, InfoShowsTheProviderThroughItsTables) {
  const ToolRun run = Ksptool({"info"});
  EXPECT_EXIT_CODE(run, 0);
  // Numbers are matched together with their readable form. Impl Type 0x19 is 0x01 + 0x08 + 0x10,
  // the three flags named after it, and version 2488 is 0x9B8.
  for (const char* line : {
           "Name                    \"Korvane Key Storage Provider\"",
           "Impl Type               0x00000019: hardware, removable, hardware random numbers",
           "Version                 2488 (0x000009B8)",
           "Max Name Length         260 (0x00000104)",
           "Security Descr Support  0 (0x00000000)",
           "Use Context             not set",
           "RSA                     asymmetric encryption; operations: asymmetric encryption, signature",
           "AlgorithmName           \"MD0\"",
           "HashDigestLength        20 bytes",
           "ObjectLength            16 bytes",
           "HashBlockLength         64 bytes",
           "hash of \"ksptool\"       abababababababababababababababababababab",
       }) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
}

TEST_F(ProviderLibraryTest, TheLibraryBesideKsptoolIsTheDefault) {
  const ToolRun run = Ksptool({"info"});
  EXPECT_EXIT_CODE(run, 0);
  const size_t at = run.output.find("Provider library: ");
  ASSERT_NE(at, std::string::npos);
  // Cuts out the one line that names the library, so that a file name elsewhere in the output
  // cannot satisfy the check. Without a newline the count is large enough to take the rest of the
  // text.
  const std::string loaded = run.output.substr(at, run.output.find('\n', at) - at);
  EXPECT_NE(loaded.find(RunningUnderWine() ? "qzrcng.dll" : "libqzrcng.so"), std::string::npos) << loaded;
}

TEST_F(ProviderLibraryTest, AProviderPathThatDoesNotExistIsALibraryError) {
  const std::string missing = Path("no-such-provider.dll");
  // The option is tried in both spellings and places: as two arguments before the command, and
  // joined by an equals sign after it. The key named "key" need not exist, because loading fails
  // first.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--provider", missing, "info"},
        std::vector<std::string>{"show", "key", "--provider=" + missing}}) {
    const ToolRun run = Ksptool(arguments);
    EXPECT_EXIT_CODE(run, 4);
    EXPECT_NE(run.errors.find("loading the provider library \"" + missing + "\" failed: ERROR_MOD_NOT_FOUND (126)"),
              std::string::npos)
        << run.errors;
  }
}

// Error 127 separates this case from the 126 of a missing file: the library was found and loaded,
// but its entry point was not. Both end with exit code 4.
TEST_F(ProviderLibraryTest, ALibraryWithoutTheKeyStorageInterfaceIsRefused) {
  // The PIN-dialog library loads fine but is no provider.
  const std::string other = BuildFolder() + (RunningUnderWine() ? "\\qzrdlgs1.dll" : "/libqzrdlgs1.so");
  const ToolRun run = Ksptool({"--provider", other, "info"});
  EXPECT_EXIT_CODE(run, 4);
  EXPECT_NE(run.errors.find("does not export GetKeyStorageInterface: ERROR_PROC_NOT_FOUND (127)"),
            std::string::npos)
      << run.errors;
}

}  // namespace
