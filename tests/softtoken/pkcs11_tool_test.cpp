// A PKCS #11 client we did not write, OpenSC's pkcs11-tool, lists the slots, logs in and
// signs with the module.
#include <cstdlib>
#include <string>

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
  Bytes data = ReadDataFile("vectors/digestinfo_sha256_abc.bin");
  WriteText(input, std::string(data.begin(), data.end()));
  // The ID "key-a" in hexadecimal.
  ASSERT_EQ(RunPkcs11Tool("--slot 1 --login --pin " + std::string(kUserPin) +
                          " --sign --mechanism RSA-PKCS --id 6b65792d61 -i '" + input +
                          "' -o '" + signature + "'"),
            0)
      << Output();
  std::string signed_ = ReadText(signature);
  EXPECT_EQ(Bytes(signed_.begin(), signed_.end()),
            ReadDataFile("vectors/pkcs1_signature_sha256_abc.bin"));

  // A wrong PIN is refused and counted.
  EXPECT_NE(RunPkcs11Tool("--slot 1 --login --pin 000000 --list-objects"), 0);
  Reopen();
  CK_ULONG left = 0, max = 0;
  ASSERT_EQ(control()->GetPinRetries(1, &left, &max), CKR_OK);
  EXPECT_EQ(left, max - 1);
}

}  // namespace
}  // namespace qzr::softtoken::testing
