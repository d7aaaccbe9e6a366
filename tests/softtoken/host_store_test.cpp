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
    EXPECT_EQ(entry.path().extension(), ".json");  // no temporary file left behind
  }
}

}  // namespace
}  // namespace qzr::softtoken::testing
