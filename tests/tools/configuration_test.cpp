// configure, register and unregister: what they leave in the registry (the QZR_REGISTRY
// file on Linux, the machine's registry under Wine), read back by the test itself.
#include <cstring>

#include "platform/posix/testing.h"
#include "provider/module_name_scrambler.h"
#include "tool_test_fixture.h"

namespace {

// Holds the brand and the token profile. The module name lies elsewhere, in the "Provider" value
// of the key made from the prefix below and a CSP name.
const WString kProductKey = QZR_W("Software\\Ostravel\\Korvane\\2.0");
const WString kCspKeyPrefix = QZR_W("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\");
const WString kDefaultCsp = QZR_W("Korvane CSP Version 1.0");
// The CSP name that `--brand Acme` leads to; the module configured with that brand is stored under
// it.
const WString kAcmeCsp = QZR_W("Acme Cryptographic Service Provider");

// Turns each character into one char, which is right for ASCII text but loses anything beyond it.
std::string Narrow(const WString& text) { return std::string(text.begin(), text.end()); }

// The values a test may change, as they were before it; put back afterwards, so the
// machine's registry under Wine keeps no trace.
class CRegistrySnapshot {
 public:
  // A test that makes ksptool change another value must have it noted here too, or the change
  // outlives the test.
  CRegistrySnapshot() {
    Note(kProductKey, QZR_W("Rebrand"));
    Note(kProductKey, QZR_W("ProductName"));
    Note(kProductKey, QZR_W("TokenProfile"));
    Note(kCspKeyPrefix + kDefaultCsp, QZR_W("Provider"));
    Note(kCspKeyPrefix + kAcmeCsp, QZR_W("Provider"));
  }
  ~CRegistrySnapshot() {
    // A value that was there gets its old type and bytes back; one that was absent is removed, not
    // written back empty.
    for (const Saved& saved : m_saved) {
      if (saved.present) {
        qzr_testing::SetRegistryValue(saved.key, saved.name, saved.type, saved.data);
      } else {
        qzr_testing::ClearRegistryValue(saved.key, saved.name);
      }
    }
  }

 private:
  struct Saved {
    WString key, name;
    bool present;
    DWORD type;
    std::vector<BYTE> data;
  };
  void Note(const WString& key, const WString& name) {
    Saved saved{key, name, false, 0, {}};
    // Any result but ERROR_SUCCESS counts as absent, and such a value is cleared when the snapshot
    // goes.
    saved.present = qzr_testing::GetRegistryValue(key, name, saved.type, saved.data) == ERROR_SUCCESS;
    m_saved.push_back(saved);
  }
  std::vector<Saved> m_saved;
};

class ConfigurationTest : public CToolTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, then the registry file is named, then the snapshot is taken:
    // the snapshot reads through the hooks, so it must already see this test's registry.
    CToolTest::SetUp();
    // The test's own registry hooks read the same file as the programs it runs.
    SetTestEnvironment("QZR_REGISTRY", Path("registry.reg"));
    m_snapshot.reset(new CRegistrySnapshot);
  }
  void TearDown() override {
    // The reverse of SetUp: the old values are written back while QZR_REGISTRY still names the
    // file they were read from.
    m_snapshot.reset();
    SetTestEnvironment("QZR_REGISTRY", "");
    CToolTest::TearDown();
  }

  // The module name the "Provider" value under the CSP key holds, unscrambled.
  std::string StoredModule(const WString& csp, std::vector<BYTE>* raw = nullptr) {
    DWORD type = 0;
    std::vector<BYTE> data;
    // A missing value gives "(missing)", which a test can compare like a name; `raw` is then left
    // as it was. A value that is there must be REG_BINARY, and its bytes are handed out as stored
    // before they are unscrambled.
    if (qzr_testing::GetRegistryValue(kCspKeyPrefix + csp, QZR_W("Provider"), type, data) != ERROR_SUCCESS) {
      return "(missing)";
    }
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    if (raw) *raw = data;
    return Narrow(UnscrambleModuleName(data.data(), data.size()));
  }

  // Held by pointer so that it is made in SetUp, after the registry file is chosen, and not along
  // with the fixture.
  std::unique_ptr<CRegistrySnapshot> m_snapshot;
};

TEST_F(ConfigurationTest, ModuleIsStoredScrambledUnderTheCspKeyAndShownByANewProcess) {
  const std::string module = BuildFolder() + (RunningUnderWine() ? "\\qzrpkcs1.dll" : "/libqzrpkcs1.so");
  const ToolRun run = Ksptool({"configure", "--module", module});
  EXPECT_EXIT_CODE(run, 0);

  std::vector<BYTE> raw;
  EXPECT_EQ(StoredModule(kDefaultCsp, &raw), module);
  ASSERT_EQ(raw.size(), module.size()) << "one byte per character";
  EXPECT_NE(std::string(raw.begin(), raw.end()), module) << "the name is not stored in clear";

  // A second process without options can know the module only from what the first one stored.
  const ToolRun shown = Ksptool({"configure"});
  EXPECT_EXIT_CODE(shown, 0);
  // The line must end right after the closing quote, so no remark about a default may follow the
  // name.
  EXPECT_NE(shown.output.find("PKCS #11 module         \"" + module + "\"\n"), std::string::npos) << shown.output;
  EXPECT_EQ(shown.output.find("default: no \"Provider\" value"), std::string::npos);
}

TEST_F(ConfigurationTest, WithoutAValueTheDefaultModuleIsShown) {
  const ToolRun run = Ksptool({"configure"});
  EXPECT_EXIT_CODE(run, 0);
  EXPECT_NE(run.output.find("CSP name                \"Korvane CSP Version 1.0\""), std::string::npos);
  EXPECT_NE(run.output.find("RSA and AES CSP name    \"Korvane RSA and AES CSP Version 1.0\""), std::string::npos);
  // With no value stored, the name shown is followed by the remark that it is the default; the
  // test above checks that the remark goes once a module is set.
  EXPECT_NE(run.output.find("PKCS #11 module         \"qzrpkcs1.dll\" (default: no \"Provider\" value)"),
            std::string::npos)
      << run.output;
}

TEST_F(ConfigurationTest, ABrandMovesTheModuleToTheBrandsCspKey) {
  // Brand and module are given in one run, and the module must already land under the new brand's
  // key, not under the default CSP's.
  const ToolRun run = Ksptool({"configure", "--brand", "Acme", "--module", "acme-pkcs11.dll"});
  EXPECT_EXIT_CODE(run, 0);
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_EQ(qzr_testing::GetRegistryValue(kProductKey, QZR_W("Rebrand"), type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  ASSERT_EQ(data.size(), 4u);
  DWORD rebrand = 0;
  // Copied bytewise into a DWORD, because the registry hands back a plain byte buffer; the size
  // check before it keeps the copy within the data.
  std::memcpy(&rebrand, data.data(), 4);
  EXPECT_EQ(rebrand, 1u);
  EXPECT_EQ(StoredModule(kAcmeCsp), "acme-pkcs11.dll");
  EXPECT_NE(run.output.find("brand                   \"Acme\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("RSA and AES CSP name    \"Acme RSA and AES Cryptographic Service Provider\""),
            std::string::npos);

  // Dropping the brand must bring the default CSP name back in the output of the same run.
  const ToolRun unbranded = Ksptool({"configure", "--no-brand"});
  EXPECT_EXIT_CODE(unbranded, 0);
  EXPECT_NE(unbranded.output.find("CSP name                \"Korvane CSP Version 1.0\""), std::string::npos)
      << unbranded.output;
}

TEST_F(ConfigurationTest, TheProfileIsStoredAsADwordAndShown) {
  // "maker" is stored as an explicit 0, not by removing the value: the registry read below must
  // succeed for it as well. It runs second, so it also shows that a stored 1 is replaced.
  const struct {
    const char* profile;
    DWORD stored;
    const char* shown;
  } cases[] = {
      {"standard", 1, "token profile           standard (any PKCS #11 module)\n"},
      {"maker", 0, "token profile           maker (the maker's tokens)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    const ToolRun run = Ksptool({"configure", "--profile", c.profile});
    EXPECT_EXIT_CODE(run, 0);
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(qzr_testing::GetRegistryValue(kProductKey, QZR_W("TokenProfile"), type, data),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    ASSERT_EQ(data.size(), 4u);
    DWORD stored = 99;
    std::memcpy(&stored, data.data(), 4);
    EXPECT_EQ(stored, c.stored);
    const ToolRun shown = Ksptool({"configure"});
    EXPECT_NE(shown.output.find(c.shown), std::string::npos) << shown.output;
  }
}

TEST_F(ConfigurationTest, AnUnknownProfileIsRefusedAndNothingWritten) {
  // Only the capital letter is wrong: "standard" is taken above, so profile names must match
  // exactly.
  const ToolRun run = Ksptool({"configure", "--profile", "Standard"});
  EXPECT_EXIT_CODE(run, 2);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_NE(qzr_testing::GetRegistryValue(kProductKey, QZR_W("TokenProfile"), type, data),
            ERROR_SUCCESS);
}

TEST_F(ConfigurationTest, AModulePathThatDoesNotExistIsRefusedAndNothingWritten) {
  // The folder "missing" is not made by this test. The path is checked before the registry is
  // written, so no "Provider" value may appear.
  const ToolRun run = Ksptool({"configure", "--module", Path("missing/qzrpkcs1.dll")});
  EXPECT_EXIT_CODE(run, 3);
  EXPECT_NE(run.errors.find("does not exist"), std::string::npos) << run.errors;
  EXPECT_EQ(StoredModule(kDefaultCsp), "(missing)");
}

TEST_F(ConfigurationTest, RegisterAndUnregisterSucceed) {
  const ToolRun registered = Ksptool({"register"});
  EXPECT_EXIT_CODE(registered, 0);
  EXPECT_NE(registered.output.find("registered \"Korvane Key Storage Provider\""), std::string::npos);
  // Run while the first registration is still there.
  const ToolRun again = Ksptool({"register"});
  EXPECT_EXIT_CODE(again, 0) << "registering again replaces the registration";
  const ToolRun unregistered = Ksptool({"unregister"});
  EXPECT_EXIT_CODE(unregistered, 0);
  EXPECT_NE(unregistered.output.find("unregistered"), std::string::npos);
}

}  // namespace
