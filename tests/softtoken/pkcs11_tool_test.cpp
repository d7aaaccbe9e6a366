// A PKCS #11 client we did not write, OpenSC's pkcs11-tool, lists the slots, logs in,
// makes keys and signs with the module.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/softtoken/reference_ec.h"
#include "tests/softtoken/reference_rsa.h"
#include "tests/softtoken/store_fixture.h"

namespace qzr::softtoken::testing {
namespace {

class Pkcs11ToolTest : public StoreTest {
 protected:
  // In a sanitizer build the module needs the sanitizer's runtime, which pkcs11-tool was
  // built without; what pkcs11-tool itself leaks is not for this suite to report.
  static std::string SanitizerRuntimeFirst() {
    const char* runtime = std::getenv("QZR_SANITIZER_RUNTIME");
    if (runtime == nullptr || *runtime == '\0') return "";
    return "LD_PRELOAD='" + std::string(runtime) + "' ASAN_OPTIONS=detect_leaks=0 ";
  }

  void SetUp() override {
    StoreTest::SetUp();
    if (std::string(QZR_PKCS11_TOOL).find("NOTFOUND") != std::string::npos ||
        std::string(QZR_PKCS11_TOOL).empty()) {
      GTEST_SKIP() << "pkcs11-tool is not installed";
    }
    AddToken(1, "Tool test token");
    ImportKey(1, "rsa2048_a", "key-a");
    p11()->C_Finalize(nullptr);
  }

  int RunPkcs11Tool(const std::string& arguments) {
    std::string command = SanitizerRuntimeFirst() + "QZR_SOFTTOKEN_DIR='" + directory_ + "' '" +
                          QZR_PKCS11_TOOL +
                          "' --module '" + QZR_MODULE_FILE + "' " + arguments + " > '" +
                          outputFile_ + "' 2>&1";
    return std::system(command.c_str());
  }
};

TEST_F(Pkcs11ToolTest, ListsSlotsLogsInAndSigns) {
  ASSERT_EQ(RunPkcs11Tool("--list-slots"), 0) << Output();
  EXPECT_NE(Output().find("Tool test token"), std::string::npos) << Output();
  EXPECT_NE(Output().find("qzrpkcs1"), std::string::npos) << Output();

  std::string input = directory_ + "/../input.bin";
  std::string signature = directory_ + "/../signature.bin";
  Bytes data = ReadTestData("vectors/digestinfo_sha256_abc.bin");
  WriteText(input, std::string(data.begin(), data.end()));
  // The ID "key-a" in hexadecimal.
  ASSERT_EQ(RunPkcs11Tool("--slot 1 --login --pin " + std::string(kUserPin) +
                          " --sign --mechanism RSA-PKCS --id 6b65792d61 -i '" + input +
                          "' -o '" + signature + "'"),
            0)
      << Output();
  std::string signed_ = ReadText(signature);
  EXPECT_EQ(Bytes(signed_.begin(), signed_.end()),
            ReadTestData("vectors/pkcs1_signature_sha256_abc.bin"));

  // A wrong PIN is refused and counted.
  EXPECT_NE(RunPkcs11Tool("--slot 1 --login --pin 000000 --list-objects"), 0);
  Reopen();
  CK_ULONG left = 0, max = 0;
  ASSERT_EQ(control()->GetPinRetries(1, &left, &max), CKR_OK);
  EXPECT_EQ(left, max - 1);
}

// EC key pairs pkcs11-tool makes on each curve sign a hash through pkcs11-tool as ECDSA
// wants it: r || s of the curve's size, which OpenSSL verifies with the public key the
// token holds. (pkcs11-tool's own export of EC public keys fails for P-384 whatever the
// module, so the key is read here.)
TEST_F(Pkcs11ToolTest, EcKeysItMakesSignAsOpenSslVerifies) {
  const std::string login = "--slot 1 --login --pin " + std::string(kUserPin) + " ";
  const std::string base = directory_ + "/../";
  // 48 bytes: cut to the order's length on P-256, whole on the other two.
  const std::string hash = "a hash of 48 bytes, made up for the EC signature";
  WriteText(base + "hash.bin", hash);
  std::vector<Bytes> signatures;
  for (size_t i = 0; i < TestCurves().size(); ++i) {
    const TestCurve& curve = TestCurves()[i];
    SCOPED_TRACE(curve.name);
    const std::string id = "ec0" + std::to_string(i + 1);  // hexadecimal
    ASSERT_EQ(RunPkcs11Tool(login + "--keypairgen --key-type EC:" + curve.toolName +
                            " --id " + id + " --label " + curve.name),
              0)
        << Output();
    ASSERT_EQ(RunPkcs11Tool(login + "--sign --mechanism ECDSA --id " + id + " -i '" + base +
                            "hash.bin' -o '" + base + "signature.bin'"),
              0)
        << Output();
    const std::string signature = ReadText(base + "signature.bin");
    EXPECT_EQ(signature.size(), 2 * curve.size);
    signatures.emplace_back(signature.begin(), signature.end());
  }

  Reopen();
  const CK_SESSION_HANDLE session = OpenSession(1);
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  for (size_t i = 0; i < TestCurves().size(); ++i) {
    const TestCurve& curve = TestCurves()[i];
    SCOPED_TRACE(curve.name);
    CK_BYTE id[] = {0xEC, static_cast<CK_BYTE>(i + 1)};
    std::vector<CK_OBJECT_HANDLE> keys =
        Find(session, {{CKA_CLASS, &publicClass, sizeof publicClass}, {CKA_ID, id, 2}});
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(ReadAttribute(session, keys[0], CKA_EC_PARAMS), curve.params);
    EXPECT_TRUE(VerifyEcdsa(curve.params, ReadAttribute(session, keys[0], CKA_EC_POINT),
                            ToBytes(hash), signatures[i]));
  }
}

// The random bytes a client we did not write asks for.
TEST_F(Pkcs11ToolTest, GeneratesRandomBytes) {
  const std::string first = directory_ + "/../random1.bin";
  const std::string second = directory_ + "/../random2.bin";
  ASSERT_EQ(RunPkcs11Tool("--slot 1 --generate-random 48 -o '" + first + "'"), 0) << Output();
  ASSERT_EQ(RunPkcs11Tool("--slot 1 --generate-random 48 -o '" + second + "'"), 0) << Output();
  EXPECT_EQ(ReadText(first).size(), 48u);
  EXPECT_EQ(ReadText(second).size(), 48u);
  EXPECT_NE(ReadText(first), ReadText(second));
}

// Eight pkcs11-tool processes generating a key pair each on one token at once, twice over:
// every pair stays on the token.
TEST_F(Pkcs11ToolTest, EightProcessesGeneratingKeysAtOnceKeepEveryPair) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<int> results(kProcesses, -1);
    std::vector<std::thread> processes;
    for (int i = 0; i < kProcesses; ++i) {
      processes.emplace_back([&, i] {
        const std::string label = "gen" + std::to_string(round) + std::to_string(i);
        const std::string command =
            SanitizerRuntimeFirst() + "QZR_SOFTTOKEN_DIR='" + directory_ + "' '" +
            QZR_PKCS11_TOOL + "' --module '" + QZR_MODULE_FILE + "' --slot 1 --login --pin " +
            kUserPin + " --keypairgen --key-type rsa:1024 --label " + label + " > '" +
            outputFile_ + "." + label + "' 2>&1";
        results[i] = std::system(command.c_str());
      });
    }
    for (std::thread& process : processes) process.join();
    for (int i = 0; i < kProcesses; ++i) {
      EXPECT_EQ(results[i], 0) << ReadText(outputFile_ + ".gen" + std::to_string(round) +
                                           std::to_string(i));
    }
  }
  Reopen();
  const CK_SESSION_HANDLE session = OpenSession(1);
  Login(session);
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kProcesses; ++i) {
      const std::string label = "gen" + std::to_string(round) + std::to_string(i);
      EXPECT_EQ(Find(session, {{CKA_CLASS, &privateClass, sizeof privateClass},
                               {CKA_LABEL, const_cast<char*>(label.data()),
                                static_cast<CK_ULONG>(label.size())}})
                    .size(),
                1u)
          << label;
    }
  }
}

}  // namespace
}  // namespace qzr::softtoken::testing
