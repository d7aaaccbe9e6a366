/*
 * Gives tests the path of the built library and two kinds of temporary folder, one empty and one
 * holding a renamed copy of the library. Folder names carry two random numbers to keep runs apart,
 * and each destructor removes its folder with everything in it.
 */
#include "library_files.h"

#include <gtest/gtest.h>

#include <random>
#include <system_error>

std::filesystem::path ProviderLibraryPath() { return QZR_PROVIDER_LIBRARY; }

WString WidePath(const std::filesystem::path& path) {
  const std::string text = path.string();
  // The build and temporary folders are plain ASCII paths.
  return WString(text.begin(), text.end());
}

CScratchFolder::CScratchFolder() {
  std::random_device random;
  m_path = std::filesystem::temp_directory_path() /
           ("qzr-provider-test-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(m_path);
}

CScratchFolder::~CScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

CLibraryCopy::CLibraryCopy(const std::string& fileName) {
  std::random_device random;
  m_folder = std::filesystem::temp_directory_path() /
             ("qzr-provider-copy-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(m_folder);
  m_path = m_folder / fileName;
  std::filesystem::copy_file(ProviderLibraryPath(), m_path);
}

// Windows does not delete a library that is still loaded. The error_code overload then leaves the
// folder behind instead of throwing out of the destructor.
CLibraryCopy::~CLibraryCopy() {
  std::error_code ignored;
  std::filesystem::remove_all(m_folder, ignored);
}
