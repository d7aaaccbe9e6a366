// The REGEDIT4 reader and writer of the registry stand-in. Over the input as text: whatever
// tree the reader reads, the writer's text of that tree reads back into the same tree,
// without a problem reported. Over the input as choices: a tree built through the tree's
// own interface, with key and value names full of line breaks, quotes, backslashes and
// brackets that no text the reader accepts may hold raw, is written and read back whole.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "platform/posix/regedit_text.h"

namespace {

using qzr_posix::CRegistryTree;
using qzr_posix::CRegistryValue;

void CheckRoundTrip(const CRegistryTree& tree) {
  const std::string written = qzr_posix::FormatRegedit(tree);
  const qzr_posix::CRegeditParse again = qzr_posix::ParseRegedit(written);
  QZR_FUZZ_CHECK(again.problems.empty());
  QZR_FUZZ_CHECK(again.tree == tree);
  QZR_FUZZ_CHECK(qzr_posix::FormatRegedit(again.tree) == written);
}

// A name of up to 12 characters, most of them ones the text form has to take care of.
WString Name(CFuzzInput& input) {
  static const char16_t kAwkward[] = {u'\n', u'\r', u'"',  u'\\', u'[', u']', u'@', u'=',
                                      u';',  u' ',  u'\t', u'-',  u'a', u'Z', u'0', 0x00E9,
                                      0x4E2D, 0};
  WString name;
  const uint32_t length = input.Length(12);
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t choice = input.Byte();
    name.push_back(choice < 0xC0 ? static_cast<WCHAR>(kAwkward[choice % 18])
                                 : static_cast<WCHAR>(0x20 + choice % 0x5F));
  }
  return name;
}

// Keys and values made from the input's choices, until it runs out or 16 are made.
CRegistryTree TreeOf(CFuzzInput& input) {
  CRegistryTree tree;
  WString key;
  for (int made = 0; made < 16 && !input.AtEnd(); ++made) {
    switch (input.Pick(4)) {
      case 0:
        key = Name(input);
        tree.CreateKey(key);
        break;
      case 1:
        key = CRegistryTree::Join(key, Name(input));
        tree.CreateKey(key);
        break;
      case 2:
        tree.SetValue(key, Name(input), CRegistryValue::String(Name(input)));
        break;
      default:
        tree.SetValue(key, Name(input), CRegistryValue::Dword(input.Word()));
        break;
    }
  }
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckRoundTrip(qzr_posix::ParseRegedit(text).tree);
  CFuzzInput input(data, size);
  CheckRoundTrip(TreeOf(input));
  return 0;
}
