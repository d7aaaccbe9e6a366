// Tests of the persistent mode: each gets a fresh folder, and a way to run qzrtoken, a
// second process on the same folder.
#pragma once

#include <string>

#include "tests/softtoken/token_fixture.h"

namespace qzr::softtoken::testing {

class StoreTest : public TokenTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Points the module at the folder (finalizing it first) and initialises it again, as a
  // new process would find the folder.
  void Reopen();
  // Runs qzrtoken --dir <folder> arguments; its output is in Output() afterwards.
  int RunTool(const std::string& arguments);
  std::string Output() const;
  std::string SlotFile(CK_SLOT_ID slot) const;
  std::string ReadText(const std::string& path) const;
  void WriteText(const std::string& path, const std::string& text) const;

  std::string directory_;
  std::string outputFile_;
  std::string pinFile_;
};

}  // namespace qzr::softtoken::testing
