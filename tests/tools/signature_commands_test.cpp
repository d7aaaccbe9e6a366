// sign, verify and self-sign: PKCS #1 v1.5 signatures made on the token, compared with
// what OpenSSL made from the same fixed key, and checked by OpenSSL on Linux.
#include "tool_test_fixture.h"

namespace {

using SignatureCommandsTest = CKeyToolTest;

TEST_F(SignatureCommandsTest, SignatureEqualsOpenSslsForTheSameKeyAndHash) {
  WriteFile("abc.txt", "abc");
  EXPECT_EXIT_CODE(Ksptool({"sign", kTestKey, Path("abc.txt"), "--hash", "sha256"}), 0);
  EXPECT_EQ(ReadFile("abc.txt.sig"), ReadData("vectors/pkcs1_signature_sha256_abc.bin"))
      << "PKCS #1 v1.5 is deterministic";

  // The same hash given as it is, and the DigestInfo given with no hash named.
  EXPECT_EXIT_CODE(Ksptool({"sign", kTestKey, DataFile("vectors/sha256_abc.bin"), "--raw", "--out", Path("raw.sig")}), 0);
  EXPECT_EQ(ReadFile("raw.sig"), ReadData("vectors/pkcs1_signature_sha256_abc.bin"));
  EXPECT_EXIT_CODE(Ksptool({"sign", kTestKey, DataFile("vectors/digestinfo_sha256_abc.bin"), "--hash", "none",
                            "--raw", "--out", Path("bare.sig")}),
                   0);
  EXPECT_EQ(ReadFile("bare.sig"), ReadData("vectors/pkcs1_signature_sha256_abc.bin"));
}

TEST_F(SignatureCommandsTest, EverySignatureVerifiesAndATamperedFileDoesNot) {
  WriteFile("document.txt", "a document to sign\n");
  WriteFile("tampered.txt", "a document to sign!\n");
  EXPECT_EXIT_CODE(Ksptool({"export", kTestKey, "--out", Path("key.pem")}), 0);
  for (const char* hash : {"sha1", "sha256", "sha384", "sha512"}) {
    SCOPED_TRACE(hash);
    const std::string signature = Path(std::string("document.") + hash + ".sig");
    EXPECT_EXIT_CODE(Ksptool({"sign", kTestKey, Path("document.txt"), "--hash", hash, "--out", signature}), 0);
    const ToolRun verified = Ksptool({"verify", kTestKey, Path("document.txt"), signature, "--hash", hash});
    EXPECT_EXIT_CODE(verified, 0);
    EXPECT_NE(verified.output.find("signature OK"), std::string::npos);
    const ToolRun refused = Ksptool({"verify", kTestKey, Path("tampered.txt"), signature, "--hash", hash});
    EXPECT_EXIT_CODE(refused, 5);
    EXPECT_NE(refused.errors.find("does not match"), std::string::npos) << refused.errors;
    if (OpenSsl()) {
      const ToolRun openssl = OpenSslRun({"dgst", std::string("-") + hash, "-verify", Path("key.pem"),
                                          "-signature", signature, Path("document.txt")});
      EXPECT_EXIT_CODE(openssl, 0);
    }
  }
}

TEST_F(SignatureCommandsTest, SelfSignedCertificateIsStoredAndAcceptedByOpenSsl) {
  const ToolRun run = Ksptool({"self-sign", kTestKey, "--subject", "CN=ksptool test,O=Korvane,C=CZ", "--days", "10",
                               "--out", Path("self.pem")});
  EXPECT_EXIT_CODE(run, 0);
  EXPECT_NE(run.output.find("self-signed certificate \"CN=ksptool test, O=Korvane, C=CZ\" made and stored"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFile("self.pem").rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  // What ksptool reads back as a certificate it also stores again.
  EXPECT_EXIT_CODE(Ksptool({"set-cert", kTestKey, Path("self.pem")}), 0);
  if (OpenSsl()) {
    const ToolRun verified = OpenSslRun({"verify", "-check_ss_sig", "-CAfile", Path("self.pem"), Path("self.pem")});
    EXPECT_EXIT_CODE(verified, 0);
    const ToolRun text = OpenSslRun({"x509", "-in", Path("self.pem"), "-noout", "-subject", "-ext",
                                     "basicConstraints,keyUsage"});
    EXPECT_NE(text.output.find("CN = ksptool test"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Digital Signature, Key Encipherment, Certificate Sign"), std::string::npos)
        << text.output;
  }
}

}  // namespace
