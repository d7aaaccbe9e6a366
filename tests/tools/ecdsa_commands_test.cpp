// ksptool with ECDSA keys on P-256, P-384 and P-521: the fixed keys of tests/data imported
// into the token, and keys the provider creates. Signatures, the exported public key, the
// self-signed certificate and the request are checked by OpenSSL on Linux; under Wine,
// where no other programs run, by ksptool's own libgcrypt checks and the fixed key files.
#include "common/ec_test_key.h"
#include "tool_test_fixture.h"

namespace {

struct CurveCase {
  const char* key;        // tests/data/<key>.pem, imported under this name
  const char* algorithm;  // --algorithm
  const char* shown;      // "ECDSA P-256"
  const char* cngName;    // "Algorithm Name"
  const char* magic;      // of the ECCPUBLICBLOB, as text
  size_t coordinate;      // bytes of r and of s
  const char* digest;     // the curve's hash, the default
  const char* opensslCurve;
};

const CurveCase kCurves[] = {
    {"ec_p256_a", "ecdsa-p256", "ECDSA P-256", "ECDSA_P256", "ECS1", 32, "sha256", "prime256v1"},
    {"ec_p384_a", "ecdsa-p384", "ECDSA P-384", "ECDSA_P384", "ECS3", 48, "sha384", "secp384r1"},
    {"ec_p521_a", "ecdsa-p521", "ECDSA P-521", "ECDSA_P521", "ECS5", 66, "sha512", "secp521r1"},
};

void PrintTo(const CurveCase& c, std::ostream* out) { *out << c.key; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The whole line of `text` that starts with `start`; empty when there is none.
std::string LineStarting(const std::string& text, const std::string& start) {
  size_t at = text.rfind("\n" + start);
  at = text.compare(0, start.size(), start) == 0 ? 0 : (at == std::string::npos ? at : at + 1);
  if (at == std::string::npos) return std::string();
  return text.substr(at, text.find('\n', at) - at);
}

class EcdsaCommandsTest : public CKeyToolTest, public ::testing::WithParamInterface<CurveCase> {
 protected:
  void SetUp() override {
    CKeyToolTest::SetUp();
    if (HasFatalFailure()) return;
    ImportKey(Key(), std::string(Key()) + ".pem");
  }

  const char* Key() const { return GetParam().key; }
};

TEST_P(EcdsaCommandsTest, ExportGivesTheSubjectPublicKeyInfoOpenSslWroteForTheKey) {
  EXPECT_EXIT_CODE(Ksptool({"export", Key(), "--format", "der", "--out", Path("key.der")}), 0);
  EXPECT_EQ(ReadFile("key.der"), ReadData(std::string(Key()) + ".pub.der"));
  EXPECT_EXIT_CODE(Ksptool({"export", Key(), "--out", Path("key.pem")}), 0);
  EXPECT_EQ(ReadFile("key.pem").rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
  // The blob: magic, coordinate size, X and Y.
  EXPECT_EXIT_CODE(Ksptool({"export", Key(), "--format", "blob", "--out", Path("key.blob")}), 0);
  const std::string blob = ReadFile("key.blob");
  ASSERT_EQ(blob.size(), 8 + 2 * GetParam().coordinate);
  EXPECT_EQ(blob.substr(0, 4), GetParam().magic);
  EXPECT_EQ(static_cast<unsigned char>(blob[4]), GetParam().coordinate);
  const std::string spki = ReadData(std::string(Key()) + ".pub.der");
  EXPECT_EQ(blob.substr(8), spki.substr(spki.size() - 2 * GetParam().coordinate)) << "X || Y";
  if (OpenSsl()) {
    const ToolRun text = OpenSslRun({"pkey", "-pubin", "-in", Path("key.pem"), "-noout", "-text"});
    EXPECT_EXIT_CODE(text, 0);
    EXPECT_TRUE(Contains(text.output, std::string("ASN1 OID: ") + GetParam().opensslCurve)) << text.output;
  }
}

TEST_P(EcdsaCommandsTest, KsptoolVerifiesBothFormsAndRefusesATamperedFileOrAnotherHash) {
  WriteFile("document.txt", "a document for ECDSA\n");
  WriteFile("tampered.txt", "a document for ECDSA!\n");
  const std::string digest = GetParam().digest;
  EXPECT_EXIT_CODE(Ksptool({"sign", Key(), Path("document.txt"), "--out", Path("rs.sig")}), 0);
  EXPECT_EXIT_CODE(Ksptool({"sign", Key(), Path("document.txt"), "--format", "der", "--out", Path("der.sig")}), 0);
  for (const char* form : {"rs.sig", "der.sig"}) {
    SCOPED_TRACE(form);
    const ToolRun verified = Ksptool({"verify", Key(), Path("document.txt"), Path(form)});
    EXPECT_EXIT_CODE(verified, 0);
    EXPECT_TRUE(Contains(verified.output, "is a valid ECDSA, " + digest + " signature")) << verified.output;
  }
  EXPECT_EXIT_CODE(Ksptool({"verify", Key(), Path("tampered.txt"), Path("rs.sig")}), 5);
  EXPECT_EXIT_CODE(Ksptool({"verify", Key(), Path("tampered.txt"), Path("der.sig")}), 5);
  // Checked over another hash it is no signature.
  EXPECT_EXIT_CODE(Ksptool({"verify", Key(), Path("document.txt"), Path("rs.sig"), "--hash", "sha1"}), 5);
  // Not a signature of the key in either form.
  WriteFile("junk.sig", std::string(2 * GetParam().coordinate, '\x01'));
  EXPECT_EXIT_CODE(Ksptool({"verify", Key(), Path("document.txt"), Path("junk.sig")}), 5);
}

TEST_P(EcdsaCommandsTest, CertificateAndRequestAreSignedWithTheCurvesHashAndVerifyWithOpenSsl) {
  const std::string digest = GetParam().digest;
  const std::string algorithm = "ecdsa-with-SHA" + digest.substr(3);
  EXPECT_EXIT_CODE(Ksptool({"self-sign", Key(), "--subject", "CN=ksptool EC test,O=Korvane", "--out",
                            Path("self.pem")}),
                   0);
  EXPECT_EXIT_CODE(Ksptool({"request", Key(), "--subject", "CN=ksptool EC request", "--out", Path("request.pem")}),
                   0);
  // A hash the command line names wins over the curve's.
  EXPECT_EXIT_CODE(Ksptool({"request", Key(), "--subject", "CN=ksptool EC request", "--hash", "sha256", "--out",
                            Path("request256.pem")}),
                   0);
  // The certificate reads back as the key's: set-cert compares its public key.
  EXPECT_EXIT_CODE(Ksptool({"set-cert", Key(), Path("self.pem")}), 0);
  EXPECT_EXIT_CODE(Ksptool({"set-cert", kTestKey, Path("self.pem")}), 5);
  if (!OpenSsl()) return;
  EXPECT_EXIT_CODE(OpenSslRun({"verify", "-check_ss_sig", "-CAfile", Path("self.pem"), Path("self.pem")}), 0);
  const ToolRun certificate = OpenSslRun({"x509", "-in", Path("self.pem"), "-noout", "-text"});
  EXPECT_TRUE(Contains(certificate.output, "Signature Algorithm: " + algorithm)) << certificate.output;
  EXPECT_TRUE(Contains(certificate.output, std::string("ASN1 OID: ") + GetParam().opensslCurve));
  EXPECT_TRUE(Contains(certificate.output, "Digital Signature, Certificate Sign\n")) << certificate.output;
  for (const auto& request : {std::make_pair("request.pem", algorithm),
                              std::make_pair("request256.pem", std::string("ecdsa-with-SHA256"))}) {
    SCOPED_TRACE(request.first);
    const ToolRun checked = OpenSslRun({"req", "-verify", "-noout", "-text", "-in", Path(request.first)});
    EXPECT_EXIT_CODE(checked, 0);
    EXPECT_TRUE(Contains(checked.output + checked.errors, "verify OK")) << checked.output << checked.errors;
    EXPECT_TRUE(Contains(checked.output, "Signature Algorithm: " + request.second)) << checked.output;
  }
}

TEST_P(EcdsaCommandsTest, SignaturesOfEveryHashVerifyWithOpenSslAgainstTheKeyFile) {
  // Under Wine ksptool's own check of the signatures is the other test's.
  if (!OpenSsl()) GTEST_SKIP() << "openssl does not run here";
  WriteFile("document.txt", "a document for ECDSA\n");
  WriteFile("tampered.txt", "a document for ECDSA!\n");
  // Without --hash the curve's own hash; r || s as the provider gave it.
  const ToolRun made = Ksptool({"sign", Key(), Path("document.txt"), "--out", Path("rs.sig")});
  EXPECT_EXIT_CODE(made, 0);
  EXPECT_TRUE(Contains(made.output, std::string("signature (ECDSA, ") + GetParam().digest + ", r || s)"))
      << made.output;
  EXPECT_EQ(ReadFile("rs.sig").size(), 2 * GetParam().coordinate);
  ASSERT_EQ(OpenSslRun({"pkey", "-pubin", "-inform", "DER", "-in", DataFile(std::string(Key()) + ".pub.der"),
                        "-out", Path("fixed.pem")})
                .exitCode,
            0);
  for (const char* hash : {"sha1", "sha256", "sha384", "sha512"}) {
    SCOPED_TRACE(hash);
    const std::string signature = Path(std::string("der.") + hash + ".sig");
    const ToolRun signed_ = Ksptool({"sign", Key(), Path("document.txt"), "--hash", hash, "--format", "der",
                                     "--out", signature});
    EXPECT_EXIT_CODE(signed_, 0);
    EXPECT_TRUE(Contains(signed_.output, std::string("signature (ECDSA, ") + hash + ", DER)")) << signed_.output;
    EXPECT_EXIT_CODE(OpenSslRun({"dgst", std::string("-") + hash, "-verify", Path("fixed.pem"), "-signature",
                                 signature, Path("document.txt")}),
                     0);
    EXPECT_EXIT_CODE(OpenSslRun({"dgst", std::string("-") + hash, "-verify", Path("fixed.pem"), "-signature",
                                 signature, Path("tampered.txt")}),
                     1);
  }
}

TEST_P(EcdsaCommandsTest, CreatedAndImportedKeysAreOnTheCurveListedAndShown) {
  const std::string created = std::string("new ") + GetParam().algorithm;
  const ToolRun made = Ksptool({"create", created, "--algorithm", GetParam().algorithm});
  EXPECT_EXIT_CODE(made, 0);
  EXPECT_TRUE(Contains(made.output, "created key \"" + created + "\": " + GetParam().shown + ", usage sign\n"))
      << made.output;
  // A second key of the name is refused as for RSA.
  EXPECT_EXIT_CODE(Ksptool({"create", created, "--algorithm", GetParam().algorithm}), 1);
  // doctor reads the token through the module itself, not through the provider.
  const ToolRun doctor = Ksptool({"doctor"});
  EXPECT_EXIT_CODE(doctor, 0);
  const std::string curve = std::string(GetParam().shown).substr(6);  // "P-256"
  for (const std::string& name : {std::string(Key()), created}) {
    EXPECT_TRUE(Contains(LineStarting(doctor.output, "    key \"" + name + "\", EC " + curve + ", CKA_ID "),
                         ", with a public key: listed by the provider"))
        << name << "\n" << doctor.output;
  }
  EXPECT_TRUE(Contains(doctor.output, std::string("    key \"") + kTestKey + "\", RSA, CKA_ID")) << doctor.output;
  const ToolRun listed = Ksptool({"list"});
  EXPECT_EXIT_CODE(listed, 0);
  for (const std::string& name : {std::string(Key()), created}) {
    EXPECT_TRUE(Contains(LineStarting(listed.output, "\"" + name + "\": token "),
                         std::string(", ") + GetParam().shown + ", usage sign"))
        << name << "\n" << listed.output;
  }
  EXPECT_TRUE(Contains(LineStarting(listed.output, std::string("\"") + kTestKey + "\": token "), ", RSA 2048 bits"))
      << listed.output;
  EXPECT_TRUE(Contains(listed.output, "3 keys\n")) << listed.output;
  for (const std::string& name : {std::string(Key()), created}) {
    SCOPED_TRACE(name);
    const ToolRun shown = Ksptool({"show", name});
    EXPECT_EXIT_CODE(shown, 0);
    const std::string bits = std::to_string(std::stoi(GetParam().cngName + 7));  // "256"
    for (const std::string& line : {"Algorithm Name    \"" + std::string(GetParam().cngName) + "\"",
                                    std::string("Algorithm Group   \"ECDSA\""),
                                    "Length            " + bits + " bits",
                                    std::string("Key Usage         0x00000002: sign")}) {
      EXPECT_TRUE(Contains(shown.output, line)) << line << "\n" << shown.output;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Curves, EcdsaCommandsTest, ::testing::ValuesIn(kCurves),
                         [](const ::testing::TestParamInfo<CurveCase>& info) { return std::string(info.param.key); });

using EcdsaRefusalTest = CKeyToolTest;

// What only RSA keys do is a usage error for an ECDSA key, before the token signs anything.
TEST_F(EcdsaRefusalTest, RsaOnlyRequestsAreUsageErrors) {
  ImportKey("ec key", "ec_p256_a.pem");
  WriteFile("data.txt", "data");
  WriteFile("hash.bin", std::string(32, 'h'));
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"sign", "ec key", Path("data.txt"), "--pss"}, "--pss is an RSA padding; \"ec key\" is an ECDSA key"},
      {{"sign", "ec key", Path("hash.bin"), "--hash", "none", "--raw"}, "--hash none is for RSA keys"},
      {{"verify", "ec key", Path("data.txt"), Path("data.txt"), "--pss"}, "--pss is an RSA padding"},
      {{"encrypt", "ec key", Path("data.txt")}, "\"ec key\" is an ECDSA key (P-256); only RSA keys encrypt"},
      {{"sign", kTestKey, Path("data.txt"), "--format", "der"}, "--format der is for ECDSA signatures"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    const ToolRun run = Ksptool(c.arguments);
    EXPECT_EXIT_CODE(run, 2);
    EXPECT_TRUE(Contains(run.errors, c.message)) << run.errors;
  }
  // The hash of the curve's size given as it is signs.
  EXPECT_EXIT_CODE(Ksptool({"sign", "ec key", Path("hash.bin"), "--raw", "--out", Path("hash.sig")}), 0);
  EXPECT_EXIT_CODE(Ksptool({"verify", "ec key", Path("hash.bin"), Path("hash.sig"), "--raw"}), 0);
}

// A private key of a third type on the token, put there through the software token's own
// control interface (loaded in this process through the system's loader, on the same
// token files): doctor names its type and why the provider leaves it out, and list shows
// the RSA and the EC key only.
using OtherKeyTypeTest = CKeyToolTest;

TEST_F(OtherKeyTypeTest, AKeyOfAThirdTypeIsReportedByDoctorAndLeftOutOfTheList) {
  ImportKey("ec key", "ec_p256_a.pem");
#if defined(_WIN32)
  const std::string module = BuildFolder() + "\\qzrpkcs1.dll";
#else
  const std::string module = BuildFolder() + "/libqzrpkcs1.so";
#endif
  HMODULE library = LoadLibraryW(WString(module.begin(), module.end()).c_str());
  ASSERT_NE(library, nullptr) << module;
  const auto getControl = reinterpret_cast<QZR_GetControlInterfaceFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "QZR_GetControlInterface")));
  const auto getFunctions = reinterpret_cast<CK_C_GetFunctionList>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "C_GetFunctionList")));
  const QZR_CONTROL_INTERFACE* control = nullptr;
  CK_FUNCTION_LIST* functions = nullptr;
  ASSERT_TRUE(getControl && getFunctions && getControl(&control) == CKR_OK && getFunctions(&functions) == CKR_OK);
  const std::string store = Path("token");
  ASSERT_EQ(control->SetStoreDirectory(store.c_str()), CKR_OK);
  ASSERT_EQ(functions->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(ImportDsaKey(*control, 1, "dsa key", true), CKR_OK);
  EXPECT_EQ(functions->C_Finalize(nullptr), CKR_OK);
  FreeLibrary(library);

  const ToolRun doctor = Ksptool({"doctor"});
  EXPECT_EXIT_CODE(doctor, 0);
  EXPECT_TRUE(Contains(LineStarting(doctor.output, "    key \"dsa key\", key type 0x00000001, CKA_ID "),
                       ": not listed by the provider: it is neither an RSA nor an EC key"))
      << doctor.output;
  EXPECT_TRUE(Contains(LineStarting(doctor.output, "    key \"ec key\", EC P-256, CKA_ID "),
                       ": listed by the provider"))
      << doctor.output;
  const ToolRun listed = Ksptool({"list"});
  EXPECT_EXIT_CODE(listed, 0);
  EXPECT_FALSE(Contains(listed.output, "dsa key")) << listed.output;
  EXPECT_TRUE(Contains(listed.output, "\"ec key\": ")) << listed.output;
  EXPECT_TRUE(Contains(listed.output, "2 keys\n")) << listed.output;
}

}  // namespace
