// The support trace as a user switches it on: a "TraceFile" value under the product key,
// one line per table entry and per PKCS #11 call, module load failures in the system's
// words, and a trace file that cannot be written costing nothing but the trace.
// GCC 12 at -O1 with the sanitizers warns that std::regex's own compiler may use a
// member of a state before setting it (its std::function move); the warning is about the
// library's code, not this file's, and comes from its headers included below.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/testing.h"
#include "tests/operations/operations_fixture.h"

namespace {

namespace fs = std::filesystem;

const WString kProductKey = QZR_W("Software\\Ostravel\\Korvane\\2.0");

class TraceTest : public KeyOperationsTest {
 protected:
  void SetUp() override {
    KeyOperationsTest::SetUp();
    // The temporary folder is shared with every other run on the machine.
    folder_ = fs::temp_directory_path() /
              ("qzr-trace-" + std::to_string(qzr_testing::CurrentProcessNumber()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    qzr_testing::ClearRegistryValue(kProductKey, QZR_W("TraceFile"));
    KeyOperationsTest::TearDown();
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  void NameTraceFile(const fs::path& file) {
    ASSERT_EQ(qzr_testing::SetRegistryString(kProductKey, QZR_W("TraceFile"), WideText(file.string())),
              ERROR_SUCCESS);
  }
  // Names the trace file and starts a provider that reads it.
  void TraceTo(const fs::path& file) {
    NameTraceFile(file);
    RestartProvider();
  }

  // The lines of this process. Under Wine the suites share one registry, so a suite
  // running beside this one may trace into the same file while the value names it.
  std::vector<std::string> Lines(const fs::path& file) const {
    const std::string ours = " process " + std::to_string(qzr_testing::CurrentProcessNumber()) + " thread ";
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.find(ours) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // What the entry lines say after their time and thread, in their order.
  std::vector<std::string> Entries(const fs::path& file) const {
    std::vector<std::string> entries;
    for (const std::string& line : Lines(file)) {
      const size_t at = line.find(" ENTRY ");
      if (at != std::string::npos) entries.push_back(line.substr(at + 1));
    }
    return entries;
  }

  // Some line that contains every one of the parts, in that order.
  static bool HasLine(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
    for (const std::string& line : lines) {
      size_t at = 0;
      bool all = true;
      for (const std::string& part : parts) {
        at = line.find(part, at);
        if (at == std::string::npos) {
          all = false;
          break;
        }
        at += part.size();
      }
      if (all) return true;
    }
    return false;
  }

  fs::path folder_;
};

// "2026-12-26 09:41:07", the UTC time as the C library tells it.
std::string UtcSecondText(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::gmtime(&seconds));
  return text;
}

TEST_F(TraceTest, AKeysWholeLifeIsTracedOneLinePerEntryAndPerCall) {
  AddPinPadToken(1);
  const fs::path file = folder_ / "trace.log";
  const std::string before = UtcSecondText(std::chrono::system_clock::now());
  TraceTo(file);

  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Table()->CreatePersistedKey(Provider(), &key, QZR_W("RSA"), QZR_W("traced key"), 0, 0),
            ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, QZR_W("Key Usage"), NCRYPT_ALLOW_SIGNING_FLAG), ERROR_SUCCESS);
  ASSERT_EQ(Table()->FinalizeKey(Provider(), key, NCRYPT_SILENT_FLAG), ERROR_SUCCESS);
  BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
  ASSERT_EQ(Sign(key, &padding, TestBytes(32), BCRYPT_PAD_PKCS1).status, ERROR_SUCCESS);
  NCRYPT_KEY_HANDLE missing = 0;
  EXPECT_EQ(OpenKey(QZR_W("no such key"), &missing), NTE_BAD_KEYSET);
  ASSERT_EQ(Table()->DeleteKey(Provider(), key, 0), ERROR_SUCCESS);
  DetachProvider();  // the teardown's calls are traced too
  const std::string after = UtcSecondText(std::chrono::system_clock::now());

  const std::vector<std::string> lines = Lines(file);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : {lines.front(), lines.back()}) {
    const std::string second = line.substr(0, before.size());
    EXPECT_TRUE(before <= second && second <= after) << line << " not within " << before << " .. " << after;
  }
  const std::regex shape(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} process \\d+ thread \\d+ "
      "(ENTRY \\w+( key \"[^\"]*\")? flags 0x[0-9A-F]{8} (\\w+ \\()?0x[0-9A-F]{8}\\)?|"
      "PKCS11 C_\\w+( (slot|session) \\d+)? (\\w+ \\()?0x[0-9A-F]{8}\\)? \\d+\\.\\d{3} ms)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;

  const std::vector<std::vector<std::string>> expected = {
      {"ENTRY OpenProvider flags 0x00000000 ERROR_SUCCESS (0x00000000)"},
      {"PKCS11 C_Initialize CKR_OK (0x00000000) "},
      {"PKCS11 C_GetSlotInfo slot 1 CKR_OK (0x00000000) "},
      {"ENTRY CreatePersistedKey key \"traced key\" flags 0x00000000 ERROR_SUCCESS"},
      {"ENTRY SetKeyProperty key \"traced key\" flags 0x00000000 ERROR_SUCCESS"},
      {"PKCS11 C_Login session ", " CKR_OK"},
      {"PKCS11 C_GenerateKeyPair session ", " CKR_OK (0x00000000) "},
      {"ENTRY FinalizeKey key \"traced key\" flags 0x00000040 ERROR_SUCCESS (0x00000000)"},
      {"PKCS11 C_Sign session ", " CKR_OK"},
      {"ENTRY SignHash key \"traced key\" flags 0x00000002 ERROR_SUCCESS"},
      {"ENTRY OpenKey key \"no such key\" flags 0x00000000 NTE_BAD_KEYSET (0x80090016)"},
      {"PKCS11 C_DestroyObject session ", " CKR_OK"},
      {"ENTRY DeleteKey key \"traced key\" flags 0x00000000 ERROR_SUCCESS"},
      {"PKCS11 C_Finalize CKR_OK"},
  };
  for (const auto& parts : expected) EXPECT_TRUE(HasLine(lines, parts)) << parts[0];
}

// A provider handle's life, from the first handle opened to the last one freed, traces as
// the value said at its first entry: a change in between waits for the next life.
TEST_F(TraceTest, EachLifeOfTheProviderHandlesFollowsTheValueAsItWasAtItsStart) {
  const fs::path first = folder_ / "first.log";
  const fs::path second = folder_ / "second.log";
  TraceTo(first);
  EXPECT_EQ(Table()->IsAlgSupported(Provider(), QZR_W("RSA"), 0), ERROR_SUCCESS);
  NameTraceFile(second);
  EXPECT_EQ(Table()->IsAlgSupported(Provider(), QZR_W("DSA"), 0), NTE_NOT_SUPPORTED);
  RestartProvider();
  EXPECT_EQ(Table()->IsAlgSupported(Provider(), QZR_W("RSA"), 0), ERROR_SUCCESS);
  qzr_testing::ClearRegistryValue(kProductKey, QZR_W("TraceFile"));
  RestartProvider();
  EXPECT_EQ(Table()->IsAlgSupported(Provider(), QZR_W("RSA"), 0), ERROR_SUCCESS);
  DetachProvider();

  const std::vector<std::string> firstLife = {
      "ENTRY OpenProvider flags 0x00000000 ERROR_SUCCESS (0x00000000)",
      "ENTRY IsAlgSupported flags 0x00000000 ERROR_SUCCESS (0x00000000)",
      "ENTRY IsAlgSupported flags 0x00000000 NTE_NOT_SUPPORTED (0x80090029)",
      "ENTRY FreeProvider flags 0x00000000 ERROR_SUCCESS (0x00000000)",
  };
  EXPECT_EQ(Entries(first), firstLife);
  const std::vector<std::string> secondLife = {
      "ENTRY OpenProvider flags 0x00000000 ERROR_SUCCESS (0x00000000)",
      "ENTRY IsAlgSupported flags 0x00000000 ERROR_SUCCESS (0x00000000)",
      "ENTRY FreeProvider flags 0x00000000 ERROR_SUCCESS (0x00000000)",
  };
  EXPECT_EQ(Entries(second), secondLife);
}

TEST_F(TraceTest, WithoutATraceFileNothingIsWritten) {
  AddPinPadToken(1);
  RestartProvider();
  NCryptKeyName* name = nullptr;
  PVOID state = nullptr;
  EXPECT_EQ(Table()->EnumKeys(Provider(), nullptr, &name, &state, 0), NTE_NO_MORE_ITEMS);
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(TraceTest, AnUnwritableTraceFileLeavesTheProviderWorking) {
  SetUpOneKey();
  TraceTo(folder_ / "no such folder" / "trace.log");
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
  EXPECT_EQ(Sign(key, &padding, TestBytes(32), BCRYPT_PAD_PKCS1).status, ERROR_SUCCESS);
  EXPECT_EQ(Export(key).size(), 283u);
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(folder_ / "no such folder"));
}

TEST_F(TraceTest, AModuleThatCannotBeLoadedIsTracedInTheSystemsWords) {
  ConfigureModule(QZR_W("qzr_no_such_module.dll"));
  const fs::path file = folder_ / "trace.log";
  TraceTo(file);
  NCryptKeyName* name = nullptr;
  PVOID state = nullptr;
  EXPECT_EQ(Table()->EnumKeys(Provider(), nullptr, &name, &state, 0), NTE_PROVIDER_DLL_FAIL);
  const std::vector<std::string> lines = Lines(file);
  EXPECT_TRUE(HasLine(lines, {"MODULE \"qzr_no_such_module.dll\" not loaded: \"", "\" (error 126)"}));
  EXPECT_TRUE(HasLine(lines, {"ENTRY EnumKeys flags 0x00000000 NTE_PROVIDER_DLL_FAIL (0x8009001D)"}));
#if !defined(_WIN32)
  // The loader's own reason, as dlopen gave it.
  EXPECT_TRUE(HasLine(lines, {"not loaded: \"", "No such file or directory\""})) << lines.front();
#endif

  ConfigureModule(QZR_W("qzrdlgs1.dll"));  // loads, but is no PKCS #11 module
  RestartProvider();
  EXPECT_EQ(Table()->EnumKeys(Provider(), nullptr, &name, &state, 0), NTE_PROVIDER_DLL_FAIL);
  EXPECT_TRUE(HasLine(Lines(file), {"MODULE \"qzrdlgs1.dll\" gives no function list"}));
}

}  // namespace
