// Input ksptool cannot use gives one clear message and a documented exit code, never a
// crash: an unknown key, a wrong hash name, a missing file, a damaged certificate.
#include <fstream>
#include <iterator>

#include "tool_test_fixture.h"

namespace {

using BadInputTest = CToolTest;

TEST_F(BadInputTest, AnUnknownKeyIsNamedWithTheProvidersStatus) {
  // The token and the data file exist, so the key name is the one thing wrong in these runs.
  CreateToken();
  WriteFile("data.txt", "data");
  // The element type is written out because a range-for over a braced list must deduce one type
  // from its elements, and nested braces alone have none.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"show", "no such key"},
        std::vector<std::string>{"export", "no such key"},
        std::vector<std::string>{"sign", "no such key", Path("data.txt")}}) {
    SCOPED_TRACE(arguments[0]);
    const ToolRun run = Ksptool(arguments);
    EXPECT_EXIT_CODE(run, 1);
    EXPECT_NE(run.errors.find("opening the key \"no such key\" failed: NTE_BAD_KEYSET (0x80090016): "
                              "no token holds a key of that name"),
              std::string::npos)
        << run.errors;
  }
}

TEST_F(BadInputTest, AWrongHashNameIsAUsageErrorListingTheChoices) {
  WriteFile("data.txt", "data");
  // No token is created, so exit code 2 shows that the hash name is judged before any key is
  // looked for. --oaep takes the same names as --hash, and the spelling "SHA-256" is refused like
  // an unknown hash.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"sign", "key", Path("data.txt"), "--hash", "md5"},
        std::vector<std::string>{"verify", "key", Path("data.txt"), Path("data.txt"), "--hash", "sha3"},
        std::vector<std::string>{"encrypt", "key", Path("data.txt"), "--oaep", "sha224"},
        std::vector<std::string>{"self-sign", "key", "--subject", "CN=x", "--hash", "SHA-256"}}) {
    SCOPED_TRACE(arguments[0]);
    const ToolRun run = Ksptool(arguments);
    EXPECT_EXIT_CODE(run, 2);
    EXPECT_NE(run.errors.find("; use sha1, sha256, sha384 or sha512"), std::string::npos) << run.errors;
  }
}

TEST_F(BadInputTest, AMissingFileIsAFileError) {
  const std::string missing = Path("nothing-here.bin");
  // There is no token and no key called "key" here either; exit code 3 instead of 1 shows that the
  // unreadable file is reported ahead of the key.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"sign", "key", missing}, std::vector<std::string>{"decrypt", "key", missing},
        std::vector<std::string>{"encrypt", "key", missing}, std::vector<std::string>{"set-cert", "key", missing}}) {
    SCOPED_TRACE(arguments[0]);
    const ToolRun run = Ksptool(arguments);
    EXPECT_EXIT_CODE(run, 3);
    // The search stops after the colon, leaving the system's own reason for the failure unchecked.
    EXPECT_NE(run.errors.find("cannot read \"" + missing + "\": "), std::string::npos) << run.errors;
  }
}

TEST_F(BadInputTest, ADamagedCertificateFileIsRefusedBeforeTheTokenIsTouched) {
  struct Damaged {
    const char* name;
    std::string contents;
    const char* reason;
  };
  std::ifstream source(DataFile("rsa2048_a.crt.der"), std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  // Without this, an unreadable data file would leave `der` empty, and the cut and trailing cases
  // would no longer be made from a certificate.
  ASSERT_GT(der.size(), 100u);
  // Half a certificate still starts with a header that announces the full length, so the SEQUENCE
  // runs past the end. With "x" added the SEQUENCE is complete and the extra byte gets a reason of
  // its own. The PEM cases fail once for their base64 and once for their label.
  const Damaged cases[] = {
      {"empty.der", "", "is not one complete DER SEQUENCE"},
      {"text.der", "hello, not a certificate", "is not one complete DER SEQUENCE"},
      {"cut.der", der.substr(0, der.size() / 2), "is not one complete DER SEQUENCE"},
      {"trailing.der", der + "x", "there are bytes after the certificate"},
      {"bad.pem", "-----BEGIN CERTIFICATE-----\nnot*base64\n-----END CERTIFICATE-----\n",
       "no readable CERTIFICATE block"},
      {"key.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "no readable CERTIFICATE block"},
  };
  for (const Damaged& damaged : cases) {
    SCOPED_TRACE(damaged.name);
    WriteFile(damaged.name, damaged.contents);
    const ToolRun run = Ksptool({"set-cert", "any key", Path(damaged.name)});
    EXPECT_EXIT_CODE(run, 3);
    EXPECT_NE(run.errors.find("is not "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(damaged.reason), std::string::npos) << run.errors;
  }
}

}  // namespace
