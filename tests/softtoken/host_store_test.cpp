// POSIX file modes of the state files.
#include <filesystem>

#include "tests/softtoken/store_fixture.h"

namespace qzr::softtoken::testing {
namespace {

namespace fs = std::filesystem;

using HostStoreTest = StoreTest;

TEST_F(HostStoreTest, StateIsReadableByItsOwnerOnly) {
  AddToken(1);
  ImportKey(1, "rsa1024_a", "key");
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  EXPECT_EQ(fs::status(SlotFile(1)).permissions() & others, fs::perms::none);
  EXPECT_EQ(fs::status(directory_).permissions() & others, fs::perms::none);
  for (const fs::directory_entry& entry : fs::directory_iterator(directory_)) {
    SCOPED_TRACE(entry.path().string());
    // No temporary file left behind; beside the state, the lock file of its writers.
    const std::string extension = entry.path().extension().string();
    EXPECT_TRUE(extension == ".json" || extension == ".lock") << extension;
    EXPECT_EQ(entry.status().permissions() & others, fs::perms::none);
  }
}

}  // namespace
}  // namespace qzr::softtoken::testing
