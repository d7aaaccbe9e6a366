// sign, verify and self-sign: PKCS #1 v1.5 signatures made on the token, compared with
// what OpenSSL made from the same fixed key, PSS signatures, and all checked by OpenSSL on
// Linux.
#include "tool_test_fixture.h"

namespace {

using SignatureCommandsTest = CKeyToolTest;

// Three routes must give the same bytes: ksptool hashes the file, takes a finished hash, or takes
// a finished DigestInfo.
TEST_F(SignatureCommandsTest, SignatureEqualsOpenSslsForTheSameKeyAndHash) {
  WriteFile("abc.txt", "abc");
  // Without --out the signature is written beside the input, under its name with ".sig" added.
  EXPECT_EXIT_CODE(Ksptool({"sign", kTestKey, Path("abc.txt"), "--hash", "sha256"}), 0);
  EXPECT_EQ(ReadFile("abc.txt.sig"), ReadData("vectors/pkcs1_signature_sha256_abc.bin"))
      << "PKCS #1 v1.5 is deterministic";

  // The same hash given as it is, and the DigestInfo given with no hash named.
  EXPECT_EXIT_CODE(Ksptool({"sign", kTestKey, DataFile("vectors/sha256_abc.bin"), "--raw", "--out", Path("raw.sig")}), 0);
  // No --hash was given with the 32-byte hash, yet the expected signature is the SHA-256 one, so
  // the DigestInfo for SHA-256 has to be put around it.
  EXPECT_EQ(ReadFile("raw.sig"), ReadData("vectors/pkcs1_signature_sha256_abc.bin"));
  // With "none" nothing is put in front of the input, so the file itself must already name the
  // hash algorithm.
  EXPECT_EXIT_CODE(Ksptool({"sign", kTestKey, DataFile("vectors/digestinfo_sha256_abc.bin"), "--hash", "none",
                            "--raw", "--out", Path("bare.sig")}),
                   0);
  EXPECT_EQ(ReadFile("bare.sig"), ReadData("vectors/pkcs1_signature_sha256_abc.bin"));
}

TEST_F(SignatureCommandsTest, EverySignatureVerifiesAndATamperedFileDoesNot) {
  WriteFile("document.txt", "a document to sign\n");
  WriteFile("tampered.txt", "a document to sign!\n");
  // OpenSSL verifies with this exported key, so its checks below cover the export as well as the
  // signatures.
  EXPECT_EXIT_CODE(Ksptool({"export", kTestKey, "--out", Path("key.pem")}), 0);
  for (const char* hash : {"sha1", "sha256", "sha384", "sha512"}) {
    SCOPED_TRACE(hash);
    // The hash is part of the file name, so each round of the loop keeps a signature of its own.
    const std::string signature = Path(std::string("document.") + hash + ".sig");
    EXPECT_EXIT_CODE(Ksptool({"sign", kTestKey, Path("document.txt"), "--hash", hash, "--out", signature}), 0);
    const ToolRun verified = Ksptool({"verify", kTestKey, Path("document.txt"), signature, "--hash", hash});
    EXPECT_EXIT_CODE(verified, 0);
    EXPECT_NE(verified.output.find("signature OK"), std::string::npos);
    const ToolRun refused = Ksptool({"verify", kTestKey, Path("tampered.txt"), signature, "--hash", hash});
    // Code 5 means that the verification ran and the signature did not match; failures reported
    // with an NTE_ status end with 1 instead.
    EXPECT_EXIT_CODE(refused, 5);
    EXPECT_NE(refused.errors.find("does not match"), std::string::npos) << refused.errors;
    if (OpenSsl()) {
      const ToolRun openssl = OpenSslRun({"dgst", std::string("-") + hash, "-verify", Path("key.pem"),
                                          "-signature", signature, Path("document.txt")});
      EXPECT_EXIT_CODE(openssl, 0);
    }
  }
}

TEST_F(SignatureCommandsTest, PssSignaturesVerifyWithTheirSaltLengthOnly) {
  WriteFile("document.txt", "a document to sign with PSS\n");
  WriteFile("tampered.txt", "a document to sign with PSS!\n");
  EXPECT_EXIT_CODE(Ksptool({"export", kTestKey, "--out", Path("key.pem")}), 0);
  struct Case {
    const char* hash;
    const char* salt;  // null: the default, as long as the hash
    // Expected in ksptool's output and also passed to OpenSSL as the salt length, so it must be
    // the real number even where salt is null.
    const char* saltShown;
  };
  // The cases are the default, no salt, and the longest that fits. A 2048-bit key leaves 256 -
  // hash length - 2 bytes for the salt, which for SHA-512 is 256 - 64 - 2 = 190.
  const Case cases[] = {{"sha256", nullptr, "32"}, {"sha1", "0", "0"}, {"sha512", "190", "190"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    const std::string signature = Path(std::string("pss.") + c.hash + ".sig");
    std::vector<std::string> sign = {"sign", kTestKey, Path("document.txt"), "--hash", c.hash,
                                     "--pss", "--out", signature};
    std::vector<std::string> verify = {"verify", kTestKey, Path("document.txt"), signature,
                                       "--hash", c.hash, "--pss"};
    if (c.salt) {
      // Both commands need the same salt length. It is appended at the end, so the document stays
      // at index 2 of verify, where it is replaced below.
      for (auto* arguments : {&sign, &verify}) {
        arguments->push_back("--salt");
        arguments->push_back(c.salt);
      }
    }
    const ToolRun signed_ = Ksptool(sign);
    EXPECT_EXIT_CODE(signed_, 0);
    EXPECT_NE(signed_.output.find(std::string("RSA-PSS, ") + c.hash + ", salt " + c.saltShown),
              std::string::npos)
        << signed_.output;
    EXPECT_EXIT_CODE(Ksptool(verify), 0);
    verify[2] = Path("tampered.txt");
    EXPECT_EXIT_CODE(Ksptool(verify), 5);
    // Read as PKCS #1 v1.5 it is no signature.
    EXPECT_EXIT_CODE(Ksptool({"verify", kTestKey, Path("document.txt"), signature, "--hash", c.hash}), 5);
    if (OpenSsl()) {
      const ToolRun openssl = OpenSslRun(
          {"dgst", std::string("-") + c.hash, "-verify", Path("key.pem"), "-sigopt",
           "rsa_padding_mode:pss", "-sigopt", std::string("rsa_pss_saltlen:") + c.saltShown,
           "-signature", signature, Path("document.txt")});
      EXPECT_EXIT_CODE(openssl, 0);
    }
  }
  // A salt of another length does not verify.
  EXPECT_EXIT_CODE(Ksptool({"verify", kTestKey, Path("document.txt"), Path("pss.sha256.sig"), "--pss",
                            "--salt", "20"}),
                   5);
  // A salt length without --pss is an error in the command line, hence exit code 2.
  EXPECT_EXIT_CODE(Ksptool({"sign", kTestKey, Path("document.txt"), "--salt", "20"}), 2);
  // One byte too long: with SHA-256, used when no hash is named, the limit is 256 - 32 - 2 = 222.
  // The command line itself is well formed, so the refusal comes as an NTE_ status with exit code
  // 1.
  const ToolRun tooLong = Ksptool({"sign", kTestKey, Path("document.txt"), "--pss", "--salt", "223"});
  EXPECT_EXIT_CODE(tooLong, 1);
  EXPECT_NE(tooLong.errors.find("NTE_INVALID_PARAMETER"), std::string::npos) << tooLong.errors;
}

TEST_F(SignatureCommandsTest, SelfSignedCertificateIsStoredAndAcceptedByOpenSsl) {
  const ToolRun run = Ksptool({"self-sign", kTestKey, "--subject", "CN=ksptool test,O=Korvane,C=CZ", "--days", "10",
                               "--out", Path("self.pem")});
  EXPECT_EXIT_CODE(run, 0);
  // The subject was given without spaces after its commas; the message shows the parsed name,
  // written with them.
  EXPECT_NE(run.output.find("self-signed certificate \"CN=ksptool test, O=Korvane, C=CZ\" made and stored"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFile("self.pem").rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  // What ksptool reads back as a certificate it also stores again.
  EXPECT_EXIT_CODE(Ksptool({"set-cert", kTestKey, Path("self.pem")}), 0);
  if (OpenSsl()) {
    // OpenSSL does not by default check the signature a trusted root makes on itself. Since the
    // certificate is its own CA file here, -check_ss_sig is what makes the token's signature
    // count.
    const ToolRun verified = OpenSslRun({"verify", "-check_ss_sig", "-CAfile", Path("self.pem"), Path("self.pem")});
    EXPECT_EXIT_CODE(verified, 0);
    const ToolRun text = OpenSslRun({"x509", "-in", Path("self.pem"), "-noout", "-subject", "-ext",
                                     "basicConstraints,keyUsage"});
    // The spaces around the equals sign belong to the way OpenSSL prints a subject, unlike
    // ksptool's own form above.
    EXPECT_NE(text.output.find("CN = ksptool test"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Digital Signature, Key Encipherment, Certificate Sign"), std::string::npos)
        << text.output;
  }
}

}  // namespace
