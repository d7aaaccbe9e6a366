// Each key command's work through the provider and the software token, checked against
// what OpenSSL made from the same fixed keys (the vectors of tests/data) and, on Linux,
// by OpenSSL's command line itself.
#include <fstream>
#include <iterator>

#include "tool_test_fixture.h"

namespace {

const char kKey[] = "test key";  // rsa2048_a, imported

std::string ReadData(const std::string& name) {
  std::ifstream in(CToolTest::DataFile(name), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class KeyCommandsTest : public CToolTest {
 protected:
  void SetUp() override {
    CToolTest::SetUp();
    CreateToken();
    ImportKey(kKey);
  }

  // An OpenSSL check on Linux; under Wine, where no other programs run, the fixed
  // vectors are the independent check.
  bool OpenSsl() const { return OpenSslAvailable(m_folder); }
  ToolRun OpenSslRun(const std::vector<std::string>& arguments) const { return RunOpenSsl(arguments, m_folder); }
};

TEST_F(KeyCommandsTest, CreateThenShowReportsTheKeyAsRequested) {
  const ToolRun created = Ksptool({"create", "new key", "--length", "1024", "--usage", "sign"});
  EXPECT_EXIT_CODE(created, 0);
  EXPECT_NE(created.output.find("created key \"new key\": RSA 1024 bits, usage sign"), std::string::npos);

  const ToolRun shown = Ksptool({"show", "new key"});
  EXPECT_EXIT_CODE(shown, 0);
  for (const char* line : {"Name              \"new key\"", "Unique Name       \"new key\"",
                           "Algorithm Name    \"RSA\"", "Algorithm Group   \"RSA\"", "Length            1024 bits",
                           "Block Length      1024 bits", "Key Usage         0x00000002: sign",
                           "Export Policy     0x00000000: not exportable", "Key Type          0x00000000: user key",
                           "UI Policy         version 1, flags none, creation title none"}) {
    EXPECT_NE(shown.output.find(line), std::string::npos) << line << "\n" << shown.output;
  }
  EXPECT_NE(shown.output.find("Lengths           min "), std::string::npos);
  EXPECT_NE(shown.output.find(", default 2048 bits"), std::string::npos) << shown.output;
}

TEST_F(KeyCommandsTest, ANameThatIsTakenIsRefused) {
  const ToolRun run = Ksptool({"create", kKey});
  EXPECT_EXIT_CODE(run, 1);
  EXPECT_NE(run.errors.find("NTE_EXISTS (0x8009000F): a token already holds a key of that name"),
            std::string::npos)
      << run.errors;
}

TEST_F(KeyCommandsTest, ExportGivesThePublicKeyInEachForm) {
  EXPECT_EXIT_CODE(Ksptool({"export", kKey, "--format", "der", "--out", Path("key.der")}), 0);
  EXPECT_EQ(ReadFile("key.der"), ReadData("rsa2048_a.pub.der"));

  EXPECT_EXIT_CODE(Ksptool({"export", kKey, "--format", "blob", "--out", Path("key.blob")}), 0);
  const std::string blob = ReadFile("key.blob");
  ASSERT_EQ(blob.size(), 283u) << "24-byte header, 3-byte exponent, 256-byte modulus";
  EXPECT_EQ(blob.substr(0, 4), "RSA1");

  const ToolRun pem = Ksptool({"export", kKey});  // PEM on standard output
  EXPECT_EXIT_CODE(pem, 0);
  EXPECT_EQ(pem.output.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem.output;
  if (OpenSsl()) {
    WriteFile("key.pem", pem.output);
    EXPECT_EXIT_CODE(OpenSslRun({"pkey", "-pubin", "-in", Path("key.pem"), "-outform", "DER", "-out",
                                 Path("openssl.der")}),
                     0);
    EXPECT_EQ(ReadFile("openssl.der"), ReadData("rsa2048_a.pub.der"));
  }
}

TEST_F(KeyCommandsTest, SignatureEqualsOpenSslsForTheSameKeyAndHash) {
  WriteFile("abc.txt", "abc");
  EXPECT_EXIT_CODE(Ksptool({"sign", kKey, Path("abc.txt"), "--hash", "sha256"}), 0);
  EXPECT_EQ(ReadFile("abc.txt.sig"), ReadData("vectors/pkcs1_signature_sha256_abc.bin"))
      << "PKCS #1 v1.5 is deterministic";

  // The same hash given as it is, and the DigestInfo given with no hash named.
  EXPECT_EXIT_CODE(Ksptool({"sign", kKey, DataFile("vectors/sha256_abc.bin"), "--raw", "--out", Path("raw.sig")}), 0);
  EXPECT_EQ(ReadFile("raw.sig"), ReadData("vectors/pkcs1_signature_sha256_abc.bin"));
  EXPECT_EXIT_CODE(Ksptool({"sign", kKey, DataFile("vectors/digestinfo_sha256_abc.bin"), "--hash", "none",
                            "--raw", "--out", Path("bare.sig")}),
                   0);
  EXPECT_EQ(ReadFile("bare.sig"), ReadData("vectors/pkcs1_signature_sha256_abc.bin"));
}

TEST_F(KeyCommandsTest, EverySignatureVerifiesAndATamperedFileDoesNot) {
  WriteFile("document.txt", "a document to sign\n");
  WriteFile("tampered.txt", "a document to sign!\n");
  EXPECT_EXIT_CODE(Ksptool({"export", kKey, "--out", Path("key.pem")}), 0);
  for (const char* hash : {"sha1", "sha256", "sha384", "sha512"}) {
    SCOPED_TRACE(hash);
    const std::string signature = Path(std::string("document.") + hash + ".sig");
    EXPECT_EXIT_CODE(Ksptool({"sign", kKey, Path("document.txt"), "--hash", hash, "--out", signature}), 0);
    const ToolRun verified = Ksptool({"verify", kKey, Path("document.txt"), signature, "--hash", hash});
    EXPECT_EXIT_CODE(verified, 0);
    EXPECT_NE(verified.output.find("signature OK"), std::string::npos);
    const ToolRun refused = Ksptool({"verify", kKey, Path("tampered.txt"), signature, "--hash", hash});
    EXPECT_EXIT_CODE(refused, 5);
    EXPECT_NE(refused.errors.find("does not match"), std::string::npos) << refused.errors;
    if (OpenSsl()) {
      const ToolRun openssl = OpenSslRun({"dgst", std::string("-") + hash, "-verify", Path("key.pem"),
                                          "-signature", signature, Path("document.txt")});
      EXPECT_EXIT_CODE(openssl, 0);
    }
  }
}

TEST_F(KeyCommandsTest, CiphertextsMadeByOpenSslDecryptOnTheToken) {
  const std::string message = ReadData("vectors/message.txt");
  struct Vector {
    const char* file;
    std::vector<std::string> padding;
  };
  const Vector vectors[] = {
      {"vectors/pkcs1_encrypted.bin", {}},
      {"vectors/oaep_sha1_mgf_sha1.bin", {"--oaep", "sha1"}},
      {"vectors/oaep_sha256_mgf_sha1.bin", {"--oaep", "sha256"}},
      {"vectors/oaep_sha384_mgf_sha1_label.bin", {"--oaep", "sha384", "--label", "qzr label"}},
  };
  for (const Vector& vector : vectors) {
    SCOPED_TRACE(vector.file);
    std::vector<std::string> arguments{"decrypt", kKey, DataFile(vector.file), "--out", Path("plain.txt")};
    arguments.insert(arguments.end(), vector.padding.begin(), vector.padding.end());
    EXPECT_EXIT_CODE(Ksptool(arguments), 0);
    EXPECT_EQ(ReadFile("plain.txt"), message);
  }
}

TEST_F(KeyCommandsTest, WhatKsptoolEncryptsDecryptsOnTheTokenAndWithOpenSsl) {
  WriteFile("secret.bin", std::string("\x00\x01session key\xff\x00", 15));
  const std::vector<std::vector<std::string>> paddings = {
      {}, {"--oaep", "sha1"}, {"--oaep", "sha256"}, {"--oaep", "sha512", "--label", "a label"}};
  for (const std::vector<std::string>& padding : paddings) {
    SCOPED_TRACE(padding.empty() ? "PKCS #1" : padding[1]);
    std::vector<std::string> encrypt{"encrypt", kKey, Path("secret.bin"), "--out", Path("secret.enc")};
    encrypt.insert(encrypt.end(), padding.begin(), padding.end());
    EXPECT_EXIT_CODE(Ksptool(encrypt), 0);
    EXPECT_EQ(ReadFile("secret.enc").size(), 256u);
    std::vector<std::string> decrypt{"decrypt", kKey, Path("secret.enc"), "--out", Path("secret.dec")};
    decrypt.insert(decrypt.end(), padding.begin(), padding.end());
    EXPECT_EXIT_CODE(Ksptool(decrypt), 0);
    EXPECT_EQ(ReadFile("secret.dec"), ReadFile("secret.bin"));
    if (OpenSsl()) {
      // The fixed key's private half, which the test holds, opens it the same way.
      std::vector<std::string> openssl{"pkeyutl", "-decrypt", "-inkey", DataFile("rsa2048_a.pem"), "-in",
                                       Path("secret.enc"), "-out", Path("openssl.dec")};
      if (!padding.empty()) {
        const std::string options[] = {"rsa_padding_mode:oaep", "rsa_oaep_md:" + padding[1], "rsa_mgf1_md:sha1"};
        for (const std::string& option : options) {
          openssl.insert(openssl.end(), {"-pkeyopt", option});
        }
        if (padding.size() > 2) {
          openssl.insert(openssl.end(), {"-pkeyopt", "rsa_oaep_label:" + std::string("61206c6162656c")});
        }
      }
      EXPECT_EXIT_CODE(OpenSslRun(openssl), 0);
      EXPECT_EQ(ReadFile("openssl.dec"), ReadFile("secret.bin"));
    }
  }
}

TEST_F(KeyCommandsTest, ACiphertextUnderTheWrongPaddingIsRefusedByTheToken) {
  const ToolRun run = Ksptool({"decrypt", kKey, DataFile("vectors/pkcs1_encrypted.bin"), "--oaep", "sha256"});
  EXPECT_EXIT_CODE(run, 1);
  EXPECT_NE(run.errors.find("Decrypt"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find(" (0x8009"), std::string::npos) << run.errors;
}

TEST_F(KeyCommandsTest, SelfSignedCertificateIsStoredAndAcceptedByOpenSsl) {
  const ToolRun run = Ksptool({"self-sign", kKey, "--subject", "CN=ksptool test,O=Korvane,C=CZ", "--days", "10",
                               "--out", Path("self.pem")});
  EXPECT_EXIT_CODE(run, 0);
  EXPECT_NE(run.output.find("self-signed certificate \"CN=ksptool test, O=Korvane, C=CZ\" made and stored"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFile("self.pem").rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  // What ksptool reads back as a certificate it also stores again.
  EXPECT_EXIT_CODE(Ksptool({"set-cert", kKey, Path("self.pem")}), 0);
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

TEST_F(KeyCommandsTest, ACertificateOfAnotherKeyIsNotStored) {
  const ToolRun run = Ksptool({"set-cert", kKey, DataFile("rsa2048_b.crt.pem")});
  EXPECT_EXIT_CODE(run, 5);
  EXPECT_NE(run.errors.find("the certificate is for another public key"), std::string::npos) << run.errors;
}

TEST_F(KeyCommandsTest, AKeyWithoutPublicKeyExportsOnceItsCertificateIsStored) {
  const ToolRun imported = Qzrtoken({"--dir", Path("token"), "import-key", "1", DataFile("rsa2048_b.pem"), "--id",
                                     "bare key", "--name", "bare key", "--no-public"});
  ASSERT_EQ(imported.exitCode, 0) << imported.errors;
  const ToolRun before = Ksptool({"export", "bare key"});
  EXPECT_EXIT_CODE(before, 1);
  EXPECT_NE(before.errors.find("NTE_BAD_PUBLIC_KEY (0x80090015)"), std::string::npos) << before.errors;

  EXPECT_EXIT_CODE(Ksptool({"set-cert", "bare key", DataFile("rsa2048_b.crt.der")}), 0);
  EXPECT_EXIT_CODE(Ksptool({"export", "bare key", "--format", "der", "--out", Path("b.der")}), 0);
  EXPECT_EQ(ReadFile("b.der"), ReadData("rsa2048_b.pub.der"));
}

TEST_F(KeyCommandsTest, AKeyThatMayNotSignIsRefusedWithItsStatus) {
  const ToolRun imported = Qzrtoken({"--dir", Path("token"), "import-key", "1", DataFile("rsa1024_a.pem"), "--id",
                                     "no sign", "--name", "no sign", "--no-sign"});
  ASSERT_EQ(imported.exitCode, 0) << imported.errors;
  WriteFile("data.txt", "data");
  const ToolRun run = Ksptool({"sign", "no sign", Path("data.txt")});
  EXPECT_EXIT_CODE(run, 1);
  EXPECT_NE(run.errors.find("NTE_PERM (0x80090010): the key's usage does not allow this operation"),
            std::string::npos)
      << run.errors;
}

class TypedPinTest : public CToolTest {
 protected:
  void SetUp() override {
    CToolTest::SetUp();
    CreateToken(Pin::kTyped);
    ImportKey(kKey);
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
  const ToolRun run = Ksptool({"sign", kKey, Path("data.txt")});
  EXPECT_EXIT_CODE(run, 1);
  EXPECT_NE(run.errors.find("SCARD_W_CHV_BLOCKED (0x8010006C): the PIN is locked or expired"), std::string::npos)
      << run.errors;
}

}  // namespace
