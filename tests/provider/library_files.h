// The built provider library on disk, and copies of it under other names.
#pragma once

#include <filesystem>
#include <string>

#include "platform/win32.h"

// As the build placed it.
std::filesystem::path ProviderLibraryPath();

// A copy of the library in a folder of its own, removed with the object.
class CLibraryCopy {
 public:
  explicit CLibraryCopy(const std::string& fileName);
  ~CLibraryCopy();
  CLibraryCopy(const CLibraryCopy&) = delete;
  CLibraryCopy& operator=(const CLibraryCopy&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_folder;
  std::filesystem::path m_path;
};

// A file path as the Win32 calls take it.
WString WidePath(const std::filesystem::path& path);

// A folder of its own below the system's temporary folder, removed with the object.
class CScratchFolder {
 public:
  CScratchFolder();
  ~CScratchFolder();
  CScratchFolder(const CScratchFolder&) = delete;
  CScratchFolder& operator=(const CScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};
