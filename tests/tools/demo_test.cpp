// `ksptool demo` runs to its summary with every step passing, and fails loudly when a
// step cannot pass.
#include "tool_test_fixture.h"

namespace {

using DemoTest = CToolTest;

// The TLS 1.3 step runs where ksptool has its TLS client and OpenSSL's server (Linux).
int DemoSteps(const std::string& scratch) {
  // Without the TLS step the demo has 15 steps, so both the platform and an OpenSSL that can be
  // run decide the count.
  return !RunningUnderWine() && OpenSslAvailable(scratch) ? 16 : 15;
}

// Wants the full count, such as "Summary: 16 of 16 steps passed", so a step that was skipped fails
// the test just as one that failed does.
void ExpectEveryStepPassed(const ToolRun& run, int steps) {
  EXPECT_EXIT_CODE(run, 0);
  const std::string summary = "Summary: " + std::to_string(steps) + " of " + std::to_string(steps) +
                              " steps passed";
  EXPECT_NE(run.output.find(summary), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("The temporary folder is removed"), std::string::npos);
}

TEST_F(DemoTest, RunsToItsSummaryWithEveryStepPassing) {
  const ToolRun run = Ksptool({"demo"});
  ExpectEveryStepPassed(run, DemoSteps(m_folder));
  EXPECT_NE(run.output.find("\"Korvane demo key\" among them, on reader \""), std::string::npos) << run.output;
  // The two platforms get the PIN and check the results by different means, so each branch looks
  // for its own wording.
  if (RunningUnderWine()) {
    EXPECT_NE(run.output.find("PIN entered on the token's PIN pad (Wine has no CredProtectA"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Checked by ksptool's own libgcrypt"), std::string::npos);
  } else {
    EXPECT_NE(run.output.find("PIN from QZR_PIN_FILE (no terminal to ask)"), std::string::npos) << run.output;
    // The demo must pass without OpenSSL too; the lines that quote its verdicts are looked for
    // only where it can be run.
    if (OpenSslAvailable(m_folder)) {
      EXPECT_NE(run.output.find("openssl verify: OK"), std::string::npos);
      EXPECT_NE(run.output.find("request signed on the token; openssl req -verify: OK"), std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("openssl dgst: Verified OK"), std::string::npos);
      EXPECT_NE(run.output.find("encrypted by OpenSSL and by ksptool, both decrypted on the token"),
                std::string::npos);
      EXPECT_NE(run.output.find("TLS1.3, client signature RSA-PSS-RSAE-SHA"), std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("openssl s_server -Verify 1 took the certificate"), std::string::npos);
    }
  }
}

TEST_F(DemoTest, RunsWithAPinPadToken) {
  // The shorter key must show in the output, and the PIN must come from the token's pad on both
  // platforms.
  const ToolRun run = Ksptool({"demo", "--pin-pad", "--length", "1024"});
  ExpectEveryStepPassed(run, DemoSteps(m_folder));
  EXPECT_NE(run.output.find("RSA 1024 bits, sign and decrypt; PIN entered on the token's PIN pad"), std::string::npos)
      << run.output;
}

TEST_F(DemoTest, AStepThatFailsMakesTheDemoFailAndSkipsTheRest) {
  // The PIN-dialog library is no provider: the provider step fails.
  const std::string other = BuildFolder() + (RunningUnderWine() ? "\\qzrdlgs1.dll" : "/libqzrdlgs1.so");
  // The library can be loaded but lacks GetKeyStorageInterface, which is what the failed step has
  // to name.
  const ToolRun run = Ksptool({"--provider", other, "demo"});
  EXPECT_EXIT_CODE(run, 5);
  EXPECT_NE(run.output.find("load and open the provider             FAILED"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("does not export GetKeyStorageInterface"), std::string::npos);
  EXPECT_NE(run.output.find("reload: the key persists               skipped"), std::string::npos);
  // Three steps pass before the provider is opened and one fails, so all but four are skipped: 12
  // of 16, or 11 of 15.
  const std::string skipped = std::to_string(DemoSteps(m_folder) - 4) + " skipped";
  EXPECT_NE(run.output.find("Summary: 3 of " + std::to_string(DemoSteps(m_folder)) +
                            " steps passed, 1 failed, " + skipped),
            std::string::npos);
  // The count is repeated on the error stream, so the failure is seen even when the output is not
  // read.
  EXPECT_NE(run.errors.find("ksptool: 1 demo step failed, " + skipped), std::string::npos) << run.errors;
}

}  // namespace
