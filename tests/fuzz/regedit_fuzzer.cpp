// The REGEDIT4 reader of the registry stand-in over any text. Whatever tree it reads, the
// writer's text of that tree reads back into the same tree, without a problem reported.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "platform/posix/regedit_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const qzr_posix::CRegeditParse parsed = qzr_posix::ParseRegedit(text);
  const std::string written = qzr_posix::FormatRegedit(parsed.tree);
  const qzr_posix::CRegeditParse again = qzr_posix::ParseRegedit(written);
  QZR_FUZZ_CHECK(again.problems.empty());
  QZR_FUZZ_CHECK(again.tree == parsed.tree);
  QZR_FUZZ_CHECK(qzr_posix::FormatRegedit(again.tree) == written);
  return 0;
}
