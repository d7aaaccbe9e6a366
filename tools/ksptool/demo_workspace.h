// The demo's fresh folder in the system's temporary folder, readable by its owner only,
// removed with everything in it unless it is to be kept.
#pragma once

#include <string>

class CDemoWorkspace {
 public:
  // Fails (kExitFile) when no folder can be made.
  CDemoWorkspace();
  ~CDemoWorkspace();
  CDemoWorkspace(const CDemoWorkspace&) = delete;
  CDemoWorkspace& operator=(const CDemoWorkspace&) = delete;

  const std::string& Folder() const { return m_folder; }
  std::string Path(const std::string& name) const;
  void Keep() { m_keep = true; }
  bool Kept() const { return m_keep; }

 private:
  std::string m_folder;
  bool m_keep = false;
};
