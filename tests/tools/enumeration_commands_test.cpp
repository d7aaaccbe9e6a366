// list, delete, request, doctor and link-store as a user runs them, and self-sign on a key
// whose token holds a certificate already; requests checked by OpenSSL on Linux.
#include "tool_test_fixture.h"

namespace {

using EnumerationCommandsTest = CKeyToolTest;

// Matches anywhere in the text, so a check that needs a line boundary puts the line break into
// `part`: "\n2 keys\n" does not match a line "12 keys".
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(EnumerationCommandsTest, ListShowsEveryKeyWithItsTokenLengthAndUsage) {
  ImportKey("small", "rsa1024_a.pem");
  // Imported with the token's own tool because the key needs --unlisted. The token then holds
  // three private keys: the fixture's, "small" and this one.
  const ToolRun imported = Qzrtoken({"--dir", Path("token"), "import-key", "1", DataFile("rsa2048_b.pem"), "--id",
                                     "hidden", "--name", "hidden", "--unlisted"});
  // Fatal, since without the hidden key on the token the check that it is left out of the list
  // would pass while testing nothing.
  ASSERT_EQ(imported.exitCode, 0) << imported.errors;
  const ToolRun run = Ksptool({"list"});
  EXPECT_EXIT_CODE(run, 0);
  EXPECT_TRUE(Contains(run.output, std::string("\"") + kTestKey +
                                        "\": token \"Korvane virtual reader\", RSA 2048 bits, usage decrypt, sign\n"))
      << run.output;
  EXPECT_TRUE(Contains(run.output, "\"small\": token \"Korvane virtual reader\", RSA 1024 bits, ")) << run.output;
  EXPECT_FALSE(Contains(run.output, "hidden")) << "an unlisted key stays out\n" << run.output;
  // The total counts the listed keys only: 2, though the token holds 3.
  EXPECT_TRUE(Contains(run.output, "\n2 keys\n")) << run.output;
}

TEST_F(EnumerationCommandsTest, DeleteAsksForYesThenRemovesTheKeyForGood) {
  // Without --yes the command ends as a usage error, and the `show` below proves that the refusal
  // left the key in place.
  const ToolRun refused = Ksptool({"delete", kTestKey});
  EXPECT_EXIT_CODE(refused, 2);
  EXPECT_TRUE(Contains(refused.errors, "add --yes")) << refused.errors;
  EXPECT_EXIT_CODE(Ksptool({"show", kTestKey}), 0);

  const ToolRun deleted = Ksptool({"delete", kTestKey, "--yes"});
  EXPECT_EXIT_CODE(deleted, 0);
  EXPECT_TRUE(Contains(deleted.output, std::string("deleted key \"") + kTestKey + "\"")) << deleted.output;
  const ToolRun listed = Ksptool({"list"});
  EXPECT_EXIT_CODE(listed, 0);
  EXPECT_TRUE(Contains(listed.output, "no keys on the present tokens")) << listed.output;
  // The same command now gets past the --yes check and fails on the lookup, hence exit code 1 with
  // the provider's status instead of 2.
  const ToolRun again = Ksptool({"delete", kTestKey, "--yes"});
  EXPECT_EXIT_CODE(again, 1);
  EXPECT_TRUE(Contains(again.errors, "NTE_BAD_KEYSET (0x80090016)")) << again.errors;
}

TEST_F(EnumerationCommandsTest, ARequestIsSignedOnTheTokenAndVerifies) {
  const ToolRun run = Ksptool({"request", kTestKey, "--subject", "CN=Request test,O=Example", "--out",
                               Path("request.pem")});
  EXPECT_EXIT_CODE(run, 0);
  const std::string request = ReadFile("request.pem");
  // rfind with position 0 can match only at the start, so this is a "starts with" test: nothing
  // may precede the PEM header.
  EXPECT_EQ(request.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u) << request;
  EXPECT_EXIT_CODE(Ksptool({"request", kTestKey}), 2) << "the subject is required";
  if (!OpenSsl()) return;
  const ToolRun verified = OpenSslRun({"req", "-verify", "-noout", "-in", Path("request.pem")});
  EXPECT_EXIT_CODE(verified, 0);
  const ToolRun subject = OpenSslRun({"req", "-noout", "-subject", "-in", Path("request.pem")});
  EXPECT_TRUE(Contains(subject.output, "CN = Request test")) << subject.output;
  // The request carries the key's own public key.
  EXPECT_EXIT_CODE(OpenSslRun({"req", "-in", Path("request.pem"), "-noout", "-pubkey", "-out", Path("pub.pem")}), 0);
  // The reference file is DER, so the extracted PEM key is converted first; the two encodings can
  // then be compared as whole files.
  EXPECT_EXIT_CODE(OpenSslRun({"pkey", "-pubin", "-in", Path("pub.pem"), "-outform", "DER", "-out",
                               Path("pub.der")}),
                   0);
  EXPECT_EQ(ReadFile("pub.der"), ReadData("rsa2048_a.pub.der"));
}

TEST_F(EnumerationCommandsTest, SelfSignOnAKeyWithACertificateSaysTheTokenKeepsTheFirst) {
  const ToolRun first = Ksptool({"self-sign", kTestKey, "--subject", "CN=First", "--out", Path("first.pem")});
  EXPECT_EXIT_CODE(first, 0);
  EXPECT_TRUE(Contains(first.output, "made and stored")) << first.output;
  // A second certificate for the same key is not an error: the exit code stays 0, and only the
  // wording tells that the token was left as it was. That is why both the presence of one phrase
  // and the absence of the other are checked.
  const ToolRun second = Ksptool({"self-sign", kTestKey, "--subject", "CN=Second", "--out", Path("second.pem")});
  EXPECT_EXIT_CODE(second, 0);
  EXPECT_TRUE(Contains(second.output, "not stored: the token keeps the first certificate")) << second.output;
  EXPECT_FALSE(Contains(second.output, "made and stored")) << second.output;
}

TEST_F(EnumerationCommandsTest, DoctorReportsTheModuleItsTokenAndWhyAKeyIsNotListed) {
  // The same unlisted key that `list` leaves out; doctor has to count it and give the reason.
  const ToolRun imported = Qzrtoken({"--dir", Path("token"), "import-key", "1", DataFile("rsa2048_b.pem"), "--id",
                                     "hidden", "--name", "hidden", "--unlisted"});
  ASSERT_EQ(imported.exitCode, 0) << imported.errors;
  const ToolRun run = Ksptool({"doctor"});
  EXPECT_EXIT_CODE(run, 0);
  const std::string& out = run.output;
  EXPECT_TRUE(Contains(out, "module: \"qzrpkcs1.dll\" (the default: no \"Provider\" value)\n")) << out;
  EXPECT_TRUE(Contains(out, "loads: yes, ")) << out;
  EXPECT_TRUE(Contains(out, "library: PKCS #11 2.")) << out;
  EXPECT_TRUE(Contains(out, "slots: 1\n")) << out;
  EXPECT_TRUE(Contains(out, ": token present")) << out;
  EXPECT_TRUE(Contains(out, "  token \"ksptool test\"")) << out;
  // Unlike the total of `list`, this count includes the unlisted key: the fixture's key and
  // "hidden" make 2.
  EXPECT_TRUE(Contains(out, "private keys: 2\n")) << out;
  EXPECT_TRUE(Contains(out, std::string("    key \"") + kTestKey + "\"")) << out;
  EXPECT_TRUE(Contains(out, ", with a public key: listed by the provider\n")) << out;
  EXPECT_TRUE(Contains(out, "    key \"hidden\"")) << out;
  EXPECT_TRUE(Contains(out, "not listed by the provider: its attribute 0x8000002E is not true\n")) << out;
}

TEST_F(EnumerationCommandsTest, DoctorSaysWhyAModuleCannotBeUsed) {
  WriteFile("not-a-module.dll", "plain text, not a library\n");
  // A real library that loads but is no PKCS #11 module, so it gets past the loading step at which
  // the other two cases fail. Its name depends on the platform the tests run on.
  const std::string dialog = BuildFolder() + (RunningUnderWine() ? "\\qzrdlgs1.dll" : "/libqzrdlgs1.so");
  struct Case {
    std::string module;
    std::string says;
  };
  const Case cases[] = {
      {Path("missing.dll"), "cannot be loaded"},
      {Path("not-a-module.dll"), "cannot be loaded"},
      {dialog, "is not a PKCS #11 module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const ToolRun run = Ksptool({"doctor", "--module", c.module});
    // An unusable module has its own exit code, 4, apart from 1 for a provider error and 2 for
    // usage.
    EXPECT_EXIT_CODE(run, 4);
    // The module line goes to the normal output even when the module fails, and names --module as
    // the source where the default run says "the default"; the reason goes to the error output.
    EXPECT_TRUE(Contains(run.output, "module: \"" + c.module + "\" (given with --module)\n")) << run.output;
    EXPECT_TRUE(Contains(run.errors, c.says)) << run.errors;
  }
}

TEST_F(EnumerationCommandsTest, LinkStoreIsForWindows) {
  // Under Wine the command is not refused as it is here, so the usage error below is expected only
  // elsewhere.
  if (RunningUnderWine()) GTEST_SKIP() << "the Windows suite links a certificate for real";
  const ToolRun run = Ksptool({"link-store", kTestKey});
  EXPECT_EXIT_CODE(run, 2);
  EXPECT_TRUE(Contains(run.errors, "link-store is for Windows")) << run.errors;
}

}  // namespace
