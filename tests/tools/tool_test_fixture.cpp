/*
 * Gives each test a private folder and runs the built ksptool and qzrtoken against it. SetUp makes
 * the folder and the environment entries that both programs receive on every run, so successive
 * runs in one test work on the same files; TearDown deletes the folder. CreateToken has to come
 * before ImportKey, which writes into slot 1, and CKeyToolTest does both in that order. OpenSSL
 * runs use the folder only for their captured output and get none of the entries.
 */
#include "tool_test_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char kTestPin[] = "482916";

std::string UniqueFolder() {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    const fs::path candidate = base / ("ksptool-test-" + std::to_string(random()));
    // False means the folder already exists, so another number is drawn; any other failure throws
    // instead of looping.
    if (fs::create_directory(candidate)) return candidate.string();
  }
}

}  // namespace

void CToolTest::SetUp() {
  // Path() builds on m_folder, so this has to come before the entries and the PIN file.
  m_folder = UniqueFolder();
  m_environment = {
      "QZR_REGISTRY=" + Path("registry.reg"),
      "QZR_SOFTTOKEN_DIR=" + Path("token"),
      "QZR_PIN_FILE=" + Path("pin.txt"),
  };
  WriteFile("pin.txt", std::string(kTestPin) + "\n");
}

void CToolTest::TearDown() {
  std::error_code error;
  // With the error code, a file that cannot be deleted does not throw out of TearDown; the folder
  // stays behind.
  fs::remove_all(m_folder, error);
}

std::string CToolTest::Path(const std::string& name) const { return (fs::path(m_folder) / name).string(); }

std::string CToolTest::DataFile(const std::string& name) {
  return (fs::path(QZR_TEST_DATA_DIR) / name).string();
}

void CToolTest::WriteFile(const std::string& name, const std::string& contents) const {
  std::ofstream out(Path(name), std::ios::binary);
  out << contents;
}

std::string CToolTest::ReadFile(const std::string& name) const {
  // A missing file reads as an empty string, so callers check for that themselves.
  std::ifstream in(Path(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ToolRun CToolTest::Ksptool(const std::vector<std::string>& arguments) const {
  return RunProcess(BuiltProgram("ksptool"), arguments, m_environment, m_folder);
}

ToolRun CToolTest::Qzrtoken(const std::vector<std::string>& arguments) const {
  return RunProcess(BuiltProgram("qzrtoken"), arguments, m_environment, m_folder);
}

void CToolTest::CreateToken(Pin pin) {
  std::vector<std::string> arguments{"--dir", Path("token"), "create", "1", "--label", "ksptool test"};
  // kTyped takes the PIN file even under Wine; only the default switches to the pad there.
  if (pin == Pin::kPad || (pin == Pin::kTypedWhereItWorks && RunningUnderWine())) {
    arguments.push_back("--pin-pad");
  } else {
    arguments.insert(arguments.end(), {"--pin-file", Path("pin.txt")});
  }
  const ToolRun run = Qzrtoken(arguments);
  // A failed ASSERT leaves only this helper: CKeyToolTest::SetUp still goes on to ImportKey, and
  // GoogleTest then skips the test body.
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
}

void CToolTest::ImportKey(const std::string& name, const std::string& dataFile) {
  const ToolRun run = Qzrtoken(
      {"--dir", Path("token"), "import-key", "1", DataFile(dataFile), "--id", name, "--name", name});
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
}

bool OpenSslAvailable(const std::string& scratch) {
  // Without an openssl to start, exitCode stays -1 and the answer is false.
  return !RunningUnderWine() && RunOpenSsl({"version"}, scratch).exitCode == 0;
}

ToolRun RunOpenSsl(const std::vector<std::string>& arguments, const std::string& scratch) {
  return RunProcess("openssl", arguments, {}, scratch);
}

const char kTestKey[] = "test key";

void CKeyToolTest::SetUp() {
  CToolTest::SetUp();
  CreateToken();
  ImportKey(kTestKey);
}

std::string CKeyToolTest::ReadData(const std::string& name) {
  std::ifstream in(DataFile(name), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool CKeyToolTest::OpenSsl() const { return OpenSslAvailable(m_folder); }

ToolRun CKeyToolTest::OpenSslRun(const std::vector<std::string>& arguments) const {
  return RunOpenSsl(arguments, m_folder);
}
