// ECDSA keys on SoftHSMv2 in the standard profile, on each curve: keys ksptool makes are
// read back by pkcs11-tool as EC keys on their curve and sign there, and keys pkcs11-tool
// makes are found and sign through ksptool. Every signature is checked by OpenSSL against
// the point SoftHSMv2 reports, in a public key and a signature that OpenSSL encodes
// itself from pkcs11-tool's listing and the r || s of the signature.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "softhsm_fixture.h"

namespace {

struct Curve {
  const char* toolName;   // pkcs11-tool's and OpenSSL's
  const char* algorithm;  // ksptool's
  const char* cngName;
  const char* bits;
  const char* hash;       // the hash of the curve's size
  const char* params;     // CKA_EC_PARAMS, the named curve's DER OID in hex
  size_t size;            // bytes of a coordinate, and of each of r and s
};

const Curve kCurves[] = {
    {"prime256v1", "ecdsa-p256", "ECDSA_P256", "256", "sha256", "06082a8648ce3d030107", 32},
    {"secp384r1", "ecdsa-p384", "ECDSA_P384", "384", "sha384", "06052b81040022", 48},
    {"secp521r1", "ecdsa-p521", "ECDSA_P521", "521", "sha512", "06052b81040023", 66},
};

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

std::vector<ListedObject> WithLabel(const std::vector<ListedObject>& objects, const std::string& label) {
  std::vector<ListedObject> found;
  for (const ListedObject& object : objects) {
    if (object.label == label) found.push_back(object);
  }
  return found;
}

class SoftHsmEcTest : public CSoftHsmTest {
 protected:
  void SetUp() override {
    CSoftHsmTest::SetUp();
    WriteFile("document.txt", "an ECDSA signature made on SoftHSMv2\n");
  }

  // The public key object of that label as pkcs11-tool lists it.
  ListedObject PublicKeyObject(const std::string& label) {
    for (const ListedObject& object : WithLabel(ListObjects(kFirstToken, false), label)) {
      if (object.kind == "Public Key") return object;
    }
    ADD_FAILURE() << "no public key labelled \"" << label << "\"";
    return ListedObject();
  }

  // A DER SubjectPublicKeyInfo file that OpenSSL encodes from the point and curve of the
  // listed public key.
  std::string PublicKeyFile(const ListedObject& publicKey, const Curve& curve) {
    // CKA_EC_POINT is an OCTET STRING around 04 || X || Y: its tag, then one length byte,
    // or 0x81 and one more where the point is 128 bytes or longer (P-521).
    const std::string& point = publicKey.ecPoint;
    const size_t header = point.compare(2, 2, "81") == 0 ? 6 : 4;
    EXPECT_EQ(point.size(), header + 2 * (1 + 2 * curve.size)) << point;
    const std::string file = std::string(curve.toolName) + ".pub.der";
    WriteFile("public.cnf", "asn1=SEQUENCE:spki\n[spki]\nalgorithm=SEQUENCE:algorithm\n"
                            "key=FORMAT:HEX,BITSTRING:" + point.substr(header) +
                                "\n[algorithm]\ntype=OID:id-ecPublicKey\ncurve=OID:" + curve.toolName + "\n");
    const ToolRun encoded = OpenSsl({"asn1parse", "-genconf", Path("public.cnf"), "-out", Path(file), "-noout"});
    EXPECT_EQ(encoded.exitCode, 0) << encoded.output << encoded.errors;
    return Path(file);
  }

  // The DER Ecdsa-Sig-Value that OpenSSL encodes from a signature file of r || s.
  std::string DerSignatureFile(const std::string& rawFile, const Curve& curve) {
    const std::string raw = ReadFile(rawFile);
    EXPECT_EQ(raw.size(), 2 * curve.size) << "r || s, each of the curve's size";
    if (raw.size() != 2 * curve.size) return std::string();
    WriteFile("signature.cnf", "asn1=SEQUENCE:signature\n[signature]\nr=INTEGER:0x" +
                                   Hex(raw.substr(0, curve.size)) + "\ns=INTEGER:0x" +
                                   Hex(raw.substr(curve.size)) + "\n");
    const std::string file = rawFile + ".der";
    const ToolRun encoded =
        OpenSsl({"asn1parse", "-genconf", Path("signature.cnf"), "-out", Path(file), "-noout"});
    EXPECT_EQ(encoded.exitCode, 0) << encoded.output << encoded.errors;
    return Path(file);
  }

  // OpenSSL's verdict on an r || s signature of document.txt with the curve's hash.
  bool Verifies(const std::string& publicKeyFile, const std::string& rawFile, const Curve& curve) {
    const std::string signature = DerSignatureFile(rawFile, curve);
    if (signature.empty()) return false;
    const ToolRun run = OpenSsl({"dgst", std::string("-") + curve.hash, "-verify", publicKeyFile, "-keyform",
                                 "DER", "-signature", signature, Path("document.txt")});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    return run.exitCode == 0;
  }
};

TEST_F(SoftHsmEcTest, KeysKsptoolMakesAreEcKeysOnTheirCurveForPkcs11Tool) {
  for (const Curve& curve : kCurves) {
    SCOPED_TRACE(curve.toolName);
    const std::string label = std::string("made ") + curve.toolName;
    EXPECT_EXIT_CODE(Ksptool({"create", label, "--algorithm", curve.algorithm}), 0);
    const std::vector<ListedObject> made = WithLabel(ListObjects(kFirstToken, true), label);
    ASSERT_EQ(made.size(), 2u) << "a public and a private key";
    std::vector<std::string> kinds;
    for (const ListedObject& object : made) {
      kinds.push_back(object.kind);
      EXPECT_EQ(object.keyType, "EC");
      EXPECT_EQ(object.id, made[0].id);
    }
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"Private Key", "Public Key"}));
    EXPECT_EQ(made[0].id.size(), 40u) << made[0].id;
    const ListedObject publicKey = PublicKeyObject(label);
    EXPECT_EQ(publicKey.ecParams, curve.params);

    // pkcs11-tool signs the document's hash with the key's private key.
    ASSERT_EQ(OpenSsl({"dgst", std::string("-") + curve.hash, "-binary", "-out", Path("document.hash"),
                       Path("document.txt")})
                  .exitCode,
              0);
    const std::string signature = Path(std::string(curve.toolName) + ".pkcs11-tool.sig");
    const ToolRun signedByTool = Pkcs11Tool(kFirstToken,
                                            {"--sign", "--mechanism", "ECDSA", "--id", made[0].id, "-i",
                                             Path("document.hash"), "-o", signature},
                                            true);
    ASSERT_EQ(signedByTool.exitCode, 0) << signedByTool.output << signedByTool.errors;
    const std::string publicKeyFile = PublicKeyFile(publicKey, curve);
    EXPECT_TRUE(Verifies(publicKeyFile, signature, curve));
    // And the provider signs with it, in a process of its own that finds it by its label.
    const std::string ours = Path(std::string(curve.toolName) + ".ksptool.sig");
    EXPECT_EXIT_CODE(Ksptool({"sign", label, Path("document.txt"), "--hash", curve.hash, "--out", ours}), 0);
    EXPECT_TRUE(Verifies(publicKeyFile, ours, curve));
  }
}

// Keys pkcs11-tool generates are found by their labels before any login, described by
// their curve, and sign; the login the signature needs finds the private key.
TEST_F(SoftHsmEcTest, KeysPkcs11ToolMakesOnEachCurveAreFoundAndSign) {
  int n = 0;
  for (const Curve& curve : kCurves) {
    const std::string label = std::string("tool ") + curve.toolName;
    const ToolRun generated =
        Pkcs11Tool(kFirstToken,
                   {"--keypairgen", "--key-type", std::string("EC:") + curve.toolName, "--id",
                    "ec0" + std::to_string(++n), "--label", label},
                   true);
    ASSERT_EQ(generated.exitCode, 0) << generated.output << generated.errors;
  }
  for (const Curve& curve : kCurves) {
    SCOPED_TRACE(curve.toolName);
    const std::string label = std::string("tool ") + curve.toolName;
    WriteFile("pin.txt", "");
    const ToolRun shown = Ksptool({"show", label});
    EXPECT_EXIT_CODE(shown, 0);
    EXPECT_NE(shown.output.find(std::string("Algorithm Name    \"") + curve.cngName + "\"\n"), std::string::npos)
        << shown.output;
    EXPECT_NE(shown.output.find(std::string("Length            ") + curve.bits + " bits\n"), std::string::npos)
        << shown.output;
    WriteFile("pin.txt", std::string(kPin) + "\n");
    const std::string signature = Path(std::string(curve.toolName) + ".sig");
    EXPECT_EXIT_CODE(Ksptool({"sign", label, Path("document.txt"), "--hash", curve.hash, "--out", signature}),
                     0);
    EXPECT_TRUE(Verifies(PublicKeyFile(PublicKeyObject(label), curve), signature, curve));
  }
}

}  // namespace
