// show, export and set-cert through the provider and the software token,
// checked against the fixed keys of tests/data and, on Linux, by OpenSSL.
#include "tool_test_fixture.h"

namespace {

using KeyCommandsTest = CKeyToolTest;

// The name is taken because kTestKey is on the token before the test body runs; nothing here
// creates it first.
TEST_F(KeyCommandsTest, ANameThatIsTakenIsRefused) {
  const ToolRun run = Ksptool({"create", kTestKey});
  EXPECT_EXIT_CODE(run, 1);
  EXPECT_NE(run.errors.find("NTE_EXISTS (0x8009000F): a token already holds a key of that name"),
            std::string::npos)
      << run.errors;
}

TEST_F(KeyCommandsTest, ExportGivesThePublicKeyInEachForm) {
  EXPECT_EXIT_CODE(Ksptool({"export", kTestKey, "--format", "der", "--out", Path("key.der")}), 0);
  EXPECT_EQ(ReadFile("key.der"), ReadData("rsa2048_a.pub.der"));

  EXPECT_EXIT_CODE(Ksptool({"export", kTestKey, "--format", "blob", "--out", Path("key.blob")}), 0);
  const std::string blob = ReadFile("key.blob");
  // The header is six 32-bit fields, so a 2048-bit key with exponent 65537 gives 24 + 3 + 256 =
  // 283 bytes. The four characters compared next are the header's first field as it lies in
  // memory.
  ASSERT_EQ(blob.size(), 283u) << "24-byte header, 3-byte exponent, 256-byte modulus";
  EXPECT_EQ(blob.substr(0, 4), "RSA1");

  const ToolRun pem = Ksptool({"export", kTestKey});  // PEM on standard output
  EXPECT_EXIT_CODE(pem, 0);
  // rfind with position 0 can match at index 0 and nowhere else, so this checks that the output
  // starts with the PEM line.
  EXPECT_EQ(pem.output.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem.output;
  if (OpenSsl()) {
    // OpenSSL turns the PEM back into DER, so the comparison is on the key's bytes and does not
    // depend on how the PEM text is wrapped.
    WriteFile("key.pem", pem.output);
    EXPECT_EXIT_CODE(OpenSslRun({"pkey", "-pubin", "-in", Path("key.pem"), "-outform", "DER", "-out",
                                 Path("openssl.der")}),
                     0);
    EXPECT_EQ(ReadFile("openssl.der"), ReadData("rsa2048_a.pub.der"));
  }
}

TEST_F(KeyCommandsTest, ACertificateOfAnotherKeyIsNotStored) {
  const ToolRun run = Ksptool({"set-cert", kTestKey, DataFile("rsa2048_b.crt.pem")});
  EXPECT_EXIT_CODE(run, 5);
  EXPECT_NE(run.errors.find("the certificate is for another public key"), std::string::npos) << run.errors;
}

TEST_F(KeyCommandsTest, AKeyWithoutPublicKeyExportsOnceItsCertificateIsStored) {
  // The token gets the private key with no public part beside it, so export has nothing to give
  // until a certificate supplies the public key. Key b is used because its matching certificate is
  // stored further down.
  const ToolRun imported = Qzrtoken({"--dir", Path("token"), "import-key", "1", DataFile("rsa2048_b.pem"), "--id",
                                     "bare key", "--name", "bare key", "--no-public"});
  ASSERT_EQ(imported.exitCode, 0) << imported.errors;
  const ToolRun before = Ksptool({"export", "bare key"});
  EXPECT_EXIT_CODE(before, 1);
  EXPECT_NE(before.errors.find("NTE_BAD_PUBLIC_KEY (0x80090015)"), std::string::npos) << before.errors;

  // The certificate goes in as DER here, whereas the refusal test above passes PEM, so set-cert
  // has to read both encodings.
  EXPECT_EXIT_CODE(Ksptool({"set-cert", "bare key", DataFile("rsa2048_b.crt.der")}), 0);
  EXPECT_EXIT_CODE(Ksptool({"export", "bare key", "--format", "der", "--out", Path("b.der")}), 0);
  EXPECT_EQ(ReadFile("b.der"), ReadData("rsa2048_b.pub.der"));
}

TEST_F(KeyCommandsTest, AKeyThatMayNotSignIsRefusedWithItsStatus) {
  const ToolRun imported = Qzrtoken({"--dir", Path("token"), "import-key", "1", DataFile("rsa1024_a.pem"), "--id",
                                     "no sign", "--name", "no sign", "--no-sign"});
  ASSERT_EQ(imported.exitCode, 0) << imported.errors;
  // The input file has to exist, so that the refusal comes from the key's usage and not from a
  // file that cannot be read.
  WriteFile("data.txt", "data");
  const ToolRun run = Ksptool({"sign", "no sign", Path("data.txt")});
  EXPECT_EXIT_CODE(run, 1);
  EXPECT_NE(run.errors.find("NTE_PERM (0x80090010): the key's usage does not allow this operation"),
            std::string::npos)
      << run.errors;
}

}  // namespace
