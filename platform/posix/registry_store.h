// The process's registry stand-in: one CRegistryTree behind a lock, seeded on first use
// from the REGEDIT4 file named by QZR_REGISTRY and written back to it after every change.
// When a file is named it is the registry: a change made to it by another process, or by
// another copy of this code in the same process (a provider library loaded beside a test
// that links the same sources), is read in again before the next use.
// The Reg* functions, the registration stand-in and the test hooks all go through here.
// Internal to platform/posix.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/posix/process_object.h"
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

  // Empties the registry; the file is not read again until Reload or until it changes.
  void Reset();
  // Forgets everything and seeds again from QZR_REGISTRY as it is set now.
  void Reload();

 private:
  // Identity of the file as last read or written: a rename or a rewrite changes it.
  struct FileStamp {
    bool exists = false;
    unsigned long long device = 0, inode = 0, size = 0;
    long long seconds = 0, nanoseconds = 0;
    std::string name;
    bool operator==(const FileStamp& other) const;
  };

  friend class CProcessObject<CRegistryStore>;
  CRegistryStore() = default;
  void EnsureLoaded();
  void Load();
  LSTATUS Save();
  static FileStamp Stamp(const std::string& name);

  std::mutex m_mutex;
  bool m_loaded = false;
  FileStamp m_seen;
  CRegistryTree m_tree;
};

// The file named by QZR_REGISTRY, or empty.
std::string RegistryFileName();

}  // namespace qzr_posix
