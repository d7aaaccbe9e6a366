// The REGEDIT4 text form of the registry stand-in: the ordinary ".reg" export format,
// below HKEY_LOCAL_MACHINE. Pure functions, text in and keys out, so they can be tested
// and fuzzed on their own. Internal to platform/posix.
//
// Read: a "REGEDIT4" first line; "[HKEY_LOCAL_MACHINE\path]" sections (also "HKLM",
// and "[-...]" to delete a key tree); values as "Name"= or @= (the default value)
// followed by "text" (with \\, \", \n and \r escapes), dword:xxxxxxxx, hex:aa,bb,... or
// hex(N):aa,bb,... (REG_EXPAND_SZ as hex(2), UTF-16LE bytes), or - to delete; a line
// ending in a backslash goes on in the next one; lines starting with ';' are comments.
// A key path that holds a line break is written as a quoted text with those escapes,
// ["HKEY_LOCAL_MACHINE\\Software\\a\nb"], since nothing else could carry it on one line.
// The text is UTF-8.
#pragma once

#include <string>
#include <vector>

#include "platform/posix/registry_tree.h"

namespace qzr_posix {

struct CRegeditParse {
  CRegistryTree tree;
  std::vector<std::string> problems;  // "line N: what was wrong"; those lines are skipped
};

CRegeditParse ParseRegedit(const std::string& text);

// Text that ParseRegedit reads back into an equal tree.
std::string FormatRegedit(const CRegistryTree& tree);

}  // namespace qzr_posix
