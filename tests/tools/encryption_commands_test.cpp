// encrypt and decrypt: ciphertexts made by OpenSSL (the fixed vectors) and by ksptool,
// opened on the token, and on Linux by OpenSSL with the fixed key's private half.
#include "tool_test_fixture.h"

namespace {

using EncryptionCommandsTest = CKeyToolTest;

TEST_F(EncryptionCommandsTest, CiphertextsMadeByOpenSslDecryptOnTheToken) {
  const std::string message = ReadData("vectors/message.txt");
  struct Vector {
    const char* file;
    // Appended to the decrypt command as they stand; an empty list gives no option, which leaves
    // the tool's default, PKCS #1.
    std::vector<std::string> padding;
  };
  const Vector vectors[] = {
      {"vectors/pkcs1_encrypted.bin", {}},
      {"vectors/oaep_sha1_mgf_sha1.bin", {"--oaep", "sha1"}},
      {"vectors/oaep_sha256_mgf_sha256.bin", {"--oaep", "sha256"}},
      {"vectors/oaep_sha384_mgf_sha384_label.bin", {"--oaep", "sha384", "--label", "qzr label"}},
      {"vectors/oaep_sha512_mgf_sha512.bin", {"--oaep", "sha512"}},
  };
  for (const Vector& vector : vectors) {
    SCOPED_TRACE(vector.file);
    std::vector<std::string> arguments{"decrypt", kTestKey, DataFile(vector.file), "--out", Path("plain.txt")};
    arguments.insert(arguments.end(), vector.padding.begin(), vector.padding.end());
    // Each pass writes the same plain.txt, so this check is needed too: after a failed decryption
    // the file could still hold the previous vector's plaintext and match.
    EXPECT_EXIT_CODE(Ksptool(arguments), 0);
    EXPECT_EQ(ReadFile("plain.txt"), message);
  }
}

TEST_F(EncryptionCommandsTest, WhatKsptoolEncryptsDecryptsOnTheTokenAndWithOpenSsl) {
  // The length is explicit because the data holds NUL bytes: 2 + 11 for "session key" + 2 = 15.
  // Without it the string would end at the first byte and be empty.
  WriteFile("secret.bin", std::string("\x00\x01session key\xff\x00", 15));
  // Either empty or "--oaep" and a hash, then optionally "--label" and its text. The loop relies
  // on this order: index 1 is the hash, and more than two elements mean a label.
  const std::vector<std::vector<std::string>> paddings = {
      {}, {"--oaep", "sha1"}, {"--oaep", "sha256"}, {"--oaep", "sha512", "--label", "a label"}};
  for (const std::vector<std::string>& padding : paddings) {
    SCOPED_TRACE(padding.empty() ? "PKCS #1" : padding[1]);
    std::vector<std::string> encrypt{"encrypt", kTestKey, Path("secret.bin"), "--out", Path("secret.enc")};
    encrypt.insert(encrypt.end(), padding.begin(), padding.end());
    EXPECT_EXIT_CODE(Ksptool(encrypt), 0);
    // An RSA ciphertext is as long as the modulus whatever the padding: 2048 / 8 = 256 bytes.
    EXPECT_EQ(ReadFile("secret.enc").size(), 256u);
    std::vector<std::string> decrypt{"decrypt", kTestKey, Path("secret.enc"), "--out", Path("secret.dec")};
    decrypt.insert(decrypt.end(), padding.begin(), padding.end());
    EXPECT_EXIT_CODE(Ksptool(decrypt), 0);
    EXPECT_EQ(ReadFile("secret.dec"), ReadFile("secret.bin"));
    if (OpenSsl()) {
      // The fixed key's private half, which the test holds, opens it the same way.
      std::vector<std::string> openssl{"pkeyutl", "-decrypt", "-inkey", DataFile("rsa2048_a.pem"), "-in",
                                       Path("secret.enc"), "-out", Path("openssl.dec")};
      if (!padding.empty()) {
        // OpenSSL sets the OAEP hash and the MGF1 hash separately; both have to be the one hash
        // given to ksptool.
        const std::string options[] = {"rsa_padding_mode:oaep", "rsa_oaep_md:" + padding[1], "rsa_mgf1_md:" + padding[1]};
        for (const std::string& option : options) {
          openssl.insert(openssl.end(), {"-pkeyopt", option});
        }
        if (padding.size() > 2) {
          // OpenSSL takes the label in hex, so this constant must change together with the label
          // in the table above.
          openssl.insert(openssl.end(), {"-pkeyopt", "rsa_oaep_label:" + std::string("61206c6162656c")});
        }
      }
      EXPECT_EXIT_CODE(OpenSslRun(openssl), 0);
      EXPECT_EQ(ReadFile("openssl.dec"), ReadFile("secret.bin"));
    }
  }
}

TEST_F(EncryptionCommandsTest, ACiphertextUnderTheWrongPaddingIsRefusedByTheToken) {
  // The options are well formed, so the failure is exit code 1 from the provider, not 2 for usage.
  const ToolRun run = Ksptool({"decrypt", kTestKey, DataFile("vectors/pkcs1_encrypted.bin"), "--oaep", "sha256"});
  EXPECT_EXIT_CODE(run, 1);
  EXPECT_NE(run.errors.find("NTE_BAD_DATA (0x80090005): the data is not valid for this key and padding"),
            std::string::npos)
      << run.errors;
}

}  // namespace
