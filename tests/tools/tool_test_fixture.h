// A test of ksptool as a user runs it: a fresh folder per test holding the registry file
// (on Linux), the software token's files and the PIN file, named to every program run
// through the environment.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_process.h"

class CToolTest : public ::testing::Test {
 public:
  // A file of tests/data.
  static std::string DataFile(const std::string& name);

 protected:
  void SetUp() override;
  void TearDown() override;

  ToolRun Ksptool(const std::vector<std::string>& arguments) const;
  ToolRun Qzrtoken(const std::vector<std::string>& arguments) const;

  enum class Pin { kTypedWhereItWorks, kTyped, kPad };
  // Slot 1 with a token: a typed PIN (given through the PIN file) or a PIN pad. Where it
  // works, a typed PIN: under Wine a PIN pad, since Wine lacks CredProtectA, which a
  // typed PIN passes through inside the provider.
  void CreateToken(Pin pin = Pin::kTypedWhereItWorks);
  // A fixed key of tests/data imported into slot 1 under `name` (its CNG name and CKA_ID).
  void ImportKey(const std::string& name, const std::string& dataFile = "rsa2048_a.pem");

  std::string Path(const std::string& name) const;
  void WriteFile(const std::string& name, const std::string& contents) const;
  std::string ReadFile(const std::string& name) const;

  std::string m_folder;
  std::vector<std::string> m_environment;
};

// Expects the run to end with `code`, showing what it printed otherwise.
#define EXPECT_EXIT_CODE(run, code)                                                     \
  EXPECT_EQ((run).exitCode, (code)) << "stdout:\n" << (run).output << "stderr:\n" << (run).errors

// The name of the fixed key rsa2048_a, imported by CKeyToolTest.
extern const char kTestKey[];

// A token in slot 1 holding the fixed key rsa2048_a under kTestKey.
class CKeyToolTest : public CToolTest {
 protected:
  void SetUp() override;

  // A file of tests/data, whole.
  static std::string ReadData(const std::string& name);
  // An OpenSSL check on Linux; under Wine, where no other programs run, the fixed
  // vectors are the independent check.
  bool OpenSsl() const;
  ToolRun OpenSslRun(const std::vector<std::string>& arguments) const;
};

// OpenSSL's command line, for the independent checks on Linux; under Wine it is not run
// (the test skips its OpenSSL part and says so).
bool OpenSslAvailable(const std::string& scratch);
ToolRun RunOpenSsl(const std::vector<std::string>& arguments, const std::string& scratch);
