/*
 * Makes a randomly named folder under the system's temporary folder, restricts it to its owner,
 * and deletes it with its contents on destruction unless it was marked to be kept.
 */
#include "tools/ksptool/demo_workspace.h"

#include <filesystem>
#include <system_error>

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/gcrypt_support.h"
#include "tools/ksptool/tool_failure.h"

namespace fs = std::filesystem;

CDemoWorkspace::CDemoWorkspace() {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) FailFile("no temporary folder: " + error.message());
  for (int attempt = 0; attempt < 8 && m_folder.empty(); ++attempt) {
    const fs::path candidate = base / ("ksptool-demo-" + HexOf(RandomBytes(6)));
    // An existing directory of that name gives false without an error, so a clash leads to another
    // random name, up to eight times.
    if (fs::create_directory(candidate, error)) m_folder = candidate.string();
  }
  if (m_folder.empty()) FailFile("cannot make a folder in " + base.string() + ": " + error.message());
  fs::permissions(m_folder, fs::perms::owner_all, fs::perm_options::replace, error);
}

CDemoWorkspace::~CDemoWorkspace() {
  if (m_keep) return;
  // With an error_code a failed removal does not throw, which in a destructor would end the
  // program.
  std::error_code error;
  fs::remove_all(m_folder, error);
}

std::string CDemoWorkspace::Path(const std::string& name) const { return (fs::path(m_folder) / name).string(); }
