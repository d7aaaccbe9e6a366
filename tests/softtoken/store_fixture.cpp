/*
 * Gives each test a randomly named folder in the system's temporary directory, holding the store's
 * folder, the tool's output and a PIN file. SetUp runs the base fixture first, because Reopen
 * needs its function tables, and TearDown finalizes the module before the folder is deleted.
 */
#include "tests/softtoken/store_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace qzr::softtoken::testing {

namespace fs = std::filesystem;

void StoreTest::SetUp() {
  TokenTest::SetUp();
  std::random_device random;
  fs::path base = fs::temp_directory_path() / ("qzr-store-" + std::to_string(random()));
  fs::create_directories(base);
  // Only the parent folder exists at this point; a test that writes a slot file by hand before the
  // store is in use makes this one itself.
  directory_ = (base / "tokens").string();
  outputFile_ = (base / "output.txt").string();
  pinFile_ = (base / "pin.txt").string();
  WriteText(pinFile_, std::string(kUserPin) + "\n");
  Reopen();
}

void StoreTest::TearDown() {
  TokenTest::TearDown();
  std::error_code error;
  fs::remove_all(fs::path(directory_).parent_path(), error);
}

void StoreTest::Reopen() {
  p11()->C_Finalize(nullptr);
  ASSERT_EQ(control()->SetStoreDirectory(nullptr), CKR_OK);
  ASSERT_EQ(control()->SetStoreDirectory(directory_.c_str()), CKR_OK);
  ASSERT_EQ(p11()->C_Initialize(nullptr), CKR_OK);
}

int StoreTest::RunTool(const std::string& arguments) {
  // Both output streams go to one file, which each run overwrites, so Output() shows the last run.
  std::string command = std::string(QZR_TOKEN_TOOL) + " --dir \"" + directory_ + "\" " +
                        arguments + " > \"" + outputFile_ + "\" 2>&1";
  return std::system(command.c_str());
}

std::string StoreTest::Output() const { return ReadText(outputFile_); }

std::string StoreTest::SlotFile(CK_SLOT_ID slot) const {
  return (fs::path(directory_) / ("slot-" + std::to_string(slot) + ".json")).string();
}

std::string StoreTest::ReadText(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void StoreTest::WriteText(const std::string& path, const std::string& text) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace qzr::softtoken::testing
