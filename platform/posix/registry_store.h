// The process's registry stand-in: one CRegistryTree behind a lock, seeded on first use
// from the REGEDIT4 file named by QZR_REGISTRY and written back to it after every change.
// The Reg* functions, the registration stand-in and the test hooks all go through here.
// Internal to platform/posix.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/posix/registry_tree.h"

namespace qzr_posix {

class CRegistryStore {
 public:
  // Set `changed` when the tree was modified; only then is the file rewritten.
  using Change = std::function<LSTATUS(CRegistryTree& tree, bool& changed)>;
  using Look = std::function<void(const CRegistryTree& tree)>;

  static CRegistryStore& Instance();

  // Runs `look` with the lock held.
  void Read(const Look& look);

  // Runs `change` with the lock held; a failing change is undone. When it succeeds, changed the tree and a file is
  // named, the whole tree is saved (a new file renamed over the old one, so readers
  // never see half a file); if the save fails the change is undone and the save's
  // error returned. Several changes made in one call are saved together.
  LSTATUS Update(const Change& change);

  // Empties the registry; QZR_REGISTRY is not read again until Reload.
  void Reset();
  // Forgets everything and seeds again from QZR_REGISTRY as it is set now.
  void Reload();

 private:
  CRegistryStore() = default;
  void EnsureLoaded();
  void Load();
  LSTATUS Save() const;

  std::mutex m_mutex;
  bool m_loaded = false;
  CRegistryTree m_tree;
};

// The file named by QZR_REGISTRY, or empty.
std::string RegistryFileName();

}  // namespace qzr_posix
