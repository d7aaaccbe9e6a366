/*
 * Replaces a path's mode bits with 0700 for a folder, which needs execute to be entered, and 0600
 * for a file.
 */
#include <filesystem>

#include "softtoken/owner_only.h"

namespace qzr::softtoken {

bool MakeOwnerOnly(const std::string& path, bool isFolder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::permissions(path,
                  isFolder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, error);
  return !error;
}

}  // namespace qzr::softtoken
