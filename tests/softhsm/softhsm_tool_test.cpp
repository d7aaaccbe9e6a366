// ksptool against SoftHSMv2 in the standard profile: keys pkcs11-tool made are found under
// their labels (or CKA_ID) before any login, sign and decrypt as OpenSSL expects, export
// the public key pkcs11-tool reads, and keys and certificates ksptool makes are found by
// pkcs11-tool with the label and CKA_ID the profile gives them.
#include <algorithm>
#include <sstream>

#include "softhsm_fixture.h"

namespace {

const char* const kHashes[] = {"sha1", "sha256", "sha384", "sha512"};

// A key as the tests below find it: its name and where its public key comes from.
struct KnownKey {
  const char* name;
  const char* id;
  const char* publicKeyFile;  // of tests/data; null: the token's public key object
};

// Keys made by pkcs11-tool: generated with and without a label, and fixed keys written as
// a private key with a certificate, once with labels (the certificate's wins over the
// key's) and once without any.
const KnownKey kKnownKeys[] = {
    {"generated", "0a0b", nullptr},
    {"c0ffee", "c0ffee", nullptr},
    {"certified", "01", "rsa2048_a.pub.der"},
    {"02", "02", "rsa2048_b.pub.der"},
};

class SoftHsmToolTest : public CSoftHsmTest {
 protected:
  void SetUp() override {
    CSoftHsmTest::SetUp();
    GenerateKey(kFirstToken, "0a0b", "generated");
    GenerateKey(kFirstToken, "c0ffee", "");
    WriteKey(kFirstToken, "rsa2048_a", "01", "key label", "certified");
    WriteKey(kFirstToken, "rsa2048_b", "02", "", "");
    WriteFile("document.txt", "a document signed on SoftHSMv2\n");
  }

  // The key's public key as DER SubjectPublicKeyInfo, in a file of the test folder.
  std::string PublicKeyFile(const KnownKey& key) {
    if (key.publicKeyFile != nullptr) return DataFile(key.publicKeyFile);
    const std::string file = std::string(key.id) + ".pub.der";
    ReadPublicKey(kFirstToken, key.id, file);
    return Path(file);
  }
};

TEST_F(SoftHsmToolTest, KeysAreFoundUnderTheirNamesWithoutALogin) {
  // No PIN to be had: a login would fail the command.
  WriteFile("pin.txt", "");
  for (const KnownKey& key : kKnownKeys) {
    SCOPED_TRACE(key.name);
    const ToolRun run = Ksptool({"show", key.name});
    EXPECT_EXIT_CODE(run, 0);
    EXPECT_NE(run.output.find(std::string("Name              \"") + key.name + "\"\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Length            2048 bits\n"), std::string::npos) << run.output;
  }
  // The private key's label counts only where the public objects have none.
  for (const char* other : {"key label", "0A0B", "01"}) {
    SCOPED_TRACE(other);
    const ToolRun run = Ksptool({"show", other});
    EXPECT_EXIT_CODE(run, 1);
    EXPECT_NE(run.errors.find("NTE_BAD_KEYSET"), std::string::npos) << run.errors;
  }
}

TEST_F(SoftHsmToolTest, SignaturesOverEveryHashAndRawVerifyWithOpenSsl) {
  WriteFile("digestinfo.bin", ReadFile(DataFile("vectors/digestinfo_sha256_abc.bin")));
  for (const KnownKey& key : kKnownKeys) {
    SCOPED_TRACE(key.name);
    const std::string publicKey = PublicKeyFile(key);
    for (const char* hash : kHashes) {
      SCOPED_TRACE(hash);
      const std::string signature = Path(std::string(key.id) + "." + hash + ".sig");
      EXPECT_EXIT_CODE(Ksptool({"sign", key.name, Path("document.txt"), "--hash", hash, "--out", signature}), 0);
      EXPECT_EXIT_CODE(OpenSsl({"dgst", std::string("-") + hash, "-verify", publicKey, "-keyform", "DER",
                                "-signature", signature, Path("document.txt")}),
                       0);
    }
    // Bytes signed as they are, with no DigestInfo added.
    const std::string raw = Path(std::string(key.id) + ".raw.sig");
    EXPECT_EXIT_CODE(Ksptool({"sign", key.name, Path("digestinfo.bin"), "--hash", "none", "--raw", "--out", raw}),
                     0);
    EXPECT_EXIT_CODE(OpenSsl({"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", publicKey, "-in",
                              Path("digestinfo.bin"), "-sigfile", raw}),
                     0);
  }
}

TEST_F(SoftHsmToolTest, WhatOpenSslEncryptsDecryptsWithPkcs1AndOaep) {
  WriteFile("secret.txt", "a secret for the token");
  const struct {
    const char* what;
    std::vector<std::string> openssl;
    std::vector<std::string> ksptool;
  } paddings[] = {
      {"PKCS #1", {}, {}},
      {"OAEP SHA-1", {"-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha1"}, {"--oaep", "sha1"}},
  };
  for (const KnownKey& key : kKnownKeys) {
    SCOPED_TRACE(key.name);
    const std::string publicKey = PublicKeyFile(key);
    for (const auto& padding : paddings) {
      SCOPED_TRACE(padding.what);
      // Twice: the size query's operation must be over before the next one starts.
      for (int round = 0; round < 2; ++round) {
        std::vector<std::string> encrypt = {"pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey",
                                            publicKey, "-in", Path("secret.txt"), "-out", Path("secret.bin")};
        encrypt.insert(encrypt.end(), padding.openssl.begin(), padding.openssl.end());
        ASSERT_EQ(OpenSsl(encrypt).exitCode, 0);
        std::vector<std::string> decrypt = {"decrypt", key.name, Path("secret.bin"), "--out", Path("plain.txt")};
        decrypt.insert(decrypt.end(), padding.ksptool.begin(), padding.ksptool.end());
        EXPECT_EXIT_CODE(Ksptool(decrypt), 0);
        EXPECT_EQ(ReadFile("plain.txt"), "a secret for the token");
      }
    }
  }
}

TEST_F(SoftHsmToolTest, OaepThatSoftHsmDoesNotOfferIsRefusedWithAStatus) {
  // SoftHSMv2 2.6 decrypts OAEP only with SHA-1 and no label; the provider passes its
  // refusal on instead of a plaintext.
  WriteFile("secret.txt", "a secret for the token");
  const std::string publicKey = PublicKeyFile(kKnownKeys[0]);
  const struct {
    const char* what;
    std::vector<std::string> openssl;
    std::vector<std::string> ksptool;
  } paddings[] = {
      {"SHA-256", {"-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256"}, {"--oaep", "sha256"}},
      {"SHA-1 with a label", {"-pkeyopt", "rsa_oaep_md:sha1", "-pkeyopt", "rsa_oaep_label:6c6162656c"},
       {"--oaep", "sha1", "--label", "label"}},
  };
  for (const auto& padding : paddings) {
    SCOPED_TRACE(padding.what);
    std::vector<std::string> encrypt = {"pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey", publicKey,
                                        "-in", Path("secret.txt"), "-out", Path("secret.bin"), "-pkeyopt",
                                        "rsa_padding_mode:oaep"};
    encrypt.insert(encrypt.end(), padding.openssl.begin(), padding.openssl.end());
    ASSERT_EQ(OpenSsl(encrypt).exitCode, 0);
    std::vector<std::string> decrypt = {"decrypt", "generated", Path("secret.bin"), "--out", Path("plain.txt")};
    decrypt.insert(decrypt.end(), padding.ksptool.begin(), padding.ksptool.end());
    const ToolRun run = Ksptool(decrypt);
    EXPECT_EXIT_CODE(run, 1);
    EXPECT_NE(run.errors.find("(0x8009"), std::string::npos) << run.errors;
  }
  // The refusals leave the session usable.
  ASSERT_EQ(OpenSsl({"pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey", publicKey, "-in",
                     Path("secret.txt"), "-out", Path("secret.bin")})
                .exitCode,
            0);
  EXPECT_EXIT_CODE(Ksptool({"decrypt", "generated", Path("secret.bin"), "--out", Path("plain.txt")}), 0);
}

TEST_F(SoftHsmToolTest, PssSignaturesVerifyWithOpenSslForTheirSaltLength) {
  const struct {
    const char* hash;
    const char* salt;  // null: as long as the hash
    const char* saltShown;
  } cases[] = {{"sha1", nullptr, "20"}, {"sha256", nullptr, "32"}, {"sha384", "0", "0"}, {"sha512", "64", "64"}};
  for (const KnownKey& key : kKnownKeys) {
    SCOPED_TRACE(key.name);
    const std::string publicKey = PublicKeyFile(key);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.hash);
      const std::string signature = Path(std::string(key.id) + ".pss." + c.hash + ".sig");
      std::vector<std::string> sign = {"sign", key.name, Path("document.txt"), "--hash", c.hash, "--pss", "--out",
                                       signature};
      if (c.salt) sign.insert(sign.end(), {"--salt", c.salt});
      EXPECT_EXIT_CODE(Ksptool(sign), 0);
      EXPECT_EXIT_CODE(OpenSsl({"dgst", std::string("-") + c.hash, "-verify", publicKey, "-keyform", "DER",
                                "-sigopt", "rsa_padding_mode:pss", "-sigopt",
                                std::string("rsa_pss_saltlen:") + c.saltShown, "-signature", signature,
                                Path("document.txt")}),
                       0);
    }
  }
}

TEST_F(SoftHsmToolTest, ExportGivesThePublicKeyPkcs11ToolReads) {
  for (const KnownKey& key : kKnownKeys) {
    SCOPED_TRACE(key.name);
    const std::string exported = Path(std::string(key.id) + ".exported.der");
    EXPECT_EXIT_CODE(Ksptool({"export", key.name, "--format", "der", "--out", exported}), 0);
    const std::string expected = ReadPath(PublicKeyFile(key));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadPath(exported), expected);
  }
}

TEST_F(SoftHsmToolTest, ListShowsEveryKeyUnderItsNameWithoutALogin) {
  WriteFile("pin.txt", "");
  const ToolRun run = Ksptool({"list"});
  EXPECT_EXIT_CODE(run, 0);
  for (const KnownKey& key : kKnownKeys) {
    SCOPED_TRACE(key.name);
    EXPECT_NE(run.output.find(std::string("\"") + key.name + "\": token \"SoftHSM slot ID 0x"), std::string::npos)
        << run.output;
  }
  EXPECT_NE(run.output.find("RSA 2048 bits"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("cannot be opened"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("key label"), std::string::npos) << "the certificate's label names the pair\n"
                                                             << run.output;
  EXPECT_NE(run.output.find("\n4 keys\n"), std::string::npos) << run.output;
}

// The objects of the token with that CKA_ID, by kind, as pkcs11-tool lists them logged in.
std::vector<std::string> KindsWithId(const std::vector<ListedObject>& objects, const std::string& id) {
  std::vector<std::string> kinds;
  for (const ListedObject& object : objects) {
    if (object.id == id) kinds.push_back(object.kind);
  }
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

// Each ksptool run is a process of its own: the key is listed before the login, and its
// private key, which SoftHSMv2 shows only after it, is looked up by CKA_ID for the deletion.
TEST_F(SoftHsmToolTest, DeleteRemovesTheKeysObjectsAndTheOthersStillSign) {
  const ToolRun wrotePublicKey = Pkcs11Tool(
      kFirstToken, {"--write-object", DataFile("rsa2048_a.pub.der"), "--type", "pubkey", "--id", "01"}, true);
  ASSERT_EQ(wrotePublicKey.exitCode, 0) << wrotePublicKey.output << wrotePublicKey.errors;
  const std::vector<ListedObject> before = ListObjects(kFirstToken, true);
  ASSERT_EQ(KindsWithId(before, "01"), (std::vector<std::string>{"Certificate", "Private Key", "Public Key"}));

  const ToolRun deleted = Ksptool({"delete", "certified", "--yes"});
  EXPECT_EXIT_CODE(deleted, 0);
  EXPECT_NE(deleted.output.find("deleted key \"certified\""), std::string::npos) << deleted.output;

  const std::vector<ListedObject> after = ListObjects(kFirstToken, true);
  EXPECT_TRUE(KindsWithId(after, "01").empty());
  for (const char* id : {"0a0b", "c0ffee", "02"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(KindsWithId(after, id), KindsWithId(before, id));
  }
  EXPECT_EXIT_CODE(Ksptool({"show", "certified"}), 1);
  const std::string publicKey = PublicKeyFile(kKnownKeys[0]);
  EXPECT_EXIT_CODE(Ksptool({"sign", "generated", Path("document.txt"), "--out", Path("document.sig")}), 0);
  EXPECT_EXIT_CODE(OpenSsl({"dgst", "-sha256", "-verify", publicKey, "-keyform", "DER", "-signature",
                            Path("document.sig"), Path("document.txt")}),
                   0);
}

// A pair listed by its public key whose private key is gone from the token: the lookup
// after the login finds none, and the deletion stops there with the public key kept.
TEST_F(SoftHsmToolTest, DeleteOfAKeyWithoutAPrivateKeyDestroysNothing) {
  const ToolRun removed =
      Pkcs11Tool(kFirstToken, {"--delete-object", "--type", "privkey", "--id", "c0ffee"}, true);
  ASSERT_EQ(removed.exitCode, 0) << removed.output << removed.errors;
  const std::vector<ListedObject> before = ListObjects(kFirstToken, true);
  ASSERT_EQ(KindsWithId(before, "c0ffee"), std::vector<std::string>{"Public Key"});

  const ToolRun deleted = Ksptool({"delete", "c0ffee", "--yes"});
  EXPECT_EXIT_CODE(deleted, 1);
  EXPECT_NE(deleted.errors.find("NTE_BAD_KEYSET"), std::string::npos) << deleted.errors;
  const std::vector<ListedObject> after = ListObjects(kFirstToken, true);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].kind + " " + after[i].id, before[i].kind + " " + before[i].id);
  }
}

}  // namespace

namespace {

// The objects of a key ksptool made, found by their label.
std::vector<ListedObject> WithLabel(const std::vector<ListedObject>& objects, const std::string& label) {
  std::vector<ListedObject> found;
  for (const ListedObject& object : objects) {
    if (object.label == label) found.push_back(object);
  }
  return found;
}

using SoftHsmCreationTest = CSoftHsmTest;

TEST_F(SoftHsmCreationTest, AKeyMadeByKsptoolCarriesItsNameAndARandomSharedId) {
  EXPECT_EXIT_CODE(Ksptool({"create", "made key", "--usage", "sign,decrypt"}), 0);
  EXPECT_EXIT_CODE(Ksptool({"create", "second made key", "--usage", "sign"}), 0);
  const std::vector<ListedObject> objects = ListObjects(kFirstToken, true);
  const std::vector<ListedObject> made = WithLabel(objects, "made key");
  ASSERT_EQ(made.size(), 2u) << "a public and a private key";
  EXPECT_NE(made[0].kind, made[1].kind);
  EXPECT_EQ(made[0].id, made[1].id);
  EXPECT_EQ(made[0].id.size(), 40u) << made[0].id;
  const std::vector<ListedObject> second = WithLabel(objects, "second made key");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second[0].id, made[0].id) << "each key pair its own CKA_ID";

  // A new process finds it by its label, and it signs as its public key says.
  const ToolRun shown = Ksptool({"show", "made key"});
  EXPECT_EXIT_CODE(shown, 0);
  EXPECT_NE(shown.output.find("Key Usage         0x00000003: decrypt, sign"), std::string::npos) << shown.output;
  WriteFile("document.txt", "made on SoftHSMv2\n");
  EXPECT_EXIT_CODE(Ksptool({"sign", "made key", Path("document.txt"), "--out", Path("document.sig")}), 0);
  ReadPublicKey(kFirstToken, made[0].id, "made.pub.der");
  EXPECT_EXIT_CODE(OpenSsl({"dgst", "-sha256", "-verify", Path("made.pub.der"), "-keyform", "DER", "-signature",
                            Path("document.sig"), Path("document.txt")}),
                   0);
  // Made for signing only: the private key refuses decryption.
  WriteFile("secret.bin", std::string(256, '\x01'));
  const ToolRun decrypt = Ksptool({"decrypt", "second made key", Path("secret.bin")});
  EXPECT_EXIT_CODE(decrypt, 1);
  EXPECT_NE(decrypt.errors.find("NTE_PERM"), std::string::npos) << decrypt.errors;
}

TEST_F(SoftHsmCreationTest, AStoredCertificateGetsTheKeysIdAndLabel) {
  EXPECT_EXIT_CODE(Ksptool({"create", "certified key"}), 0);
  EXPECT_EXIT_CODE(Ksptool({"self-sign", "certified key", "--subject", "CN=Made on SoftHSMv2", "--out",
                            Path("self.pem")}),
                   0);
  ASSERT_EQ(OpenSsl({"x509", "-in", Path("self.pem"), "-outform", "DER", "-out", Path("self.der")}).exitCode, 0);
  const std::vector<ListedObject> objects = WithLabel(ListObjects(kFirstToken, true), "certified key");
  ASSERT_EQ(objects.size(), 3u);
  std::string certificateId, keyId;
  for (const ListedObject& object : objects) {
    (object.kind == "Certificate" ? certificateId : keyId) = object.id;
  }
  EXPECT_EQ(certificateId, keyId);
  const ToolRun read = Pkcs11Tool(kFirstToken, {"--read-object", "--type", "cert", "--id", certificateId,
                                                "--output-file", Path("stored.der")});
  EXPECT_EXIT_CODE(read, 0);
  EXPECT_EQ(ReadFile("stored.der"), ReadFile("self.der"));
  EXPECT_EXIT_CODE(OpenSsl({"verify", "-check_ss_sig", "-CAfile", Path("self.pem"), Path("self.pem")}), 0);
  // The key is still found under its name, now through its certificate.
  EXPECT_EXIT_CODE(Ksptool({"show", "certified key"}), 0);
}

TEST_F(SoftHsmCreationTest, AStoredCertificatesSubjectIsItsOwnNotItsIssuers) {
  // A certificate an OpenSSL CA issued: the token object gets the leaf's subject.
  ASSERT_EQ(OpenSsl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("ca.key"), "-subj",
                     "/CN=Test CA", "-days", "2", "-out", Path("ca.pem")})
                .exitCode,
            0);
  ASSERT_EQ(OpenSsl({"req", "-new", "-key", DataFile("rsa2048_b.pem"), "-subj", "/CN=Issued leaf", "-out",
                     Path("leaf.csr")})
                .exitCode,
            0);
  ASSERT_EQ(OpenSsl({"x509", "-req", "-in", Path("leaf.csr"), "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"),
                     "-CAcreateserial", "-days", "2", "-out", Path("leaf.pem")})
                .exitCode,
            0);
  // The key the leaf certifies, written with its public key so that it is listed.
  WriteKey(kFirstToken, "rsa2048_b", "03", "issued key", nullptr);
  const ToolRun wrotePublicKey = Pkcs11Tool(kFirstToken, {"--write-object", DataFile("rsa2048_b.pub.der"), "--type",
                                                          "pubkey", "--id", "03", "--label", "issued key"},
                                            true);
  ASSERT_EQ(wrotePublicKey.exitCode, 0) << wrotePublicKey.output << wrotePublicKey.errors;
  EXPECT_EXIT_CODE(Ksptool({"set-cert", "issued key", Path("leaf.pem")}), 0);
  bool found = false;
  for (const ListedObject& object : WithLabel(ListObjects(kFirstToken, false), "issued key")) {
    if (object.kind != "Certificate") continue;
    found = true;
    EXPECT_EQ(object.subject, "DN: CN=Issued leaf");
  }
  EXPECT_TRUE(found);
}

TEST_F(SoftHsmCreationTest, CreationLandsOnTheLowestInitialisedToken) {
  InitToken("second token");
  const unsigned long first = SlotOf(kFirstToken);
  const unsigned long second = SlotOf("second token");
  const std::vector<unsigned long> uninitialised = UninitialisedSlots();
  ASSERT_FALSE(uninitialised.empty());
  EXPECT_LT(uninitialised.front(), std::min(first, second))
      << "SoftHSMv2's free slot comes first, so skipping it is what is shown here";
  EXPECT_EXIT_CODE(Ksptool({"create", "where"}), 0);
  const std::string lower = first < second ? kFirstToken : "second token";
  const std::string higher = first < second ? "second token" : kFirstToken;
  EXPECT_EQ(WithLabel(ListObjects(lower, true), "where").size(), 2u);
  EXPECT_TRUE(WithLabel(ListObjects(higher, true), "where").empty());
}

}  // namespace

namespace {

using SoftHsmDemoTest = CToolTest;

TEST_F(SoftHsmDemoTest, TheDemoRunsOnSoftHsm) {
  const ToolRun run = Ksptool({"demo", "--softhsm", "--length", "1024"});
  EXPECT_EXIT_CODE(run, 0);
  // The TLS 1.3 client authentication step included: SoftHSMv2 signs RSA-PSS itself.
  EXPECT_NE(run.output.find("Summary: 16 of 16 steps passed"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("standard token profile"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("openssl verify: OK"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("encrypted by OpenSSL and by ksptool, both decrypted on the token"), std::string::npos)
      << run.output;
}

}  // namespace
