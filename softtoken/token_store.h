// Slots, tokens and objects kept in files, one JSON file per slot in the folder the
// environment variable QZR_SOFTTOKEN_DIR (or the control interface) names.
//
// A file is replaced only by writing a new one beside it and renaming it over the old
// one, so a failed write leaves the last good state. A file that cannot be read is
// reported once on stderr and never written: its slot shows no token until the file is
// mended or removed.
#pragma once

#include <string>
#include <vector>

#include "softtoken/soft_slot.h"

namespace qzr::softtoken {

class CTokenStore {
 public:
  explicit CTokenStore(std::string directory);

  const std::string& Directory() const { return directory_; }

  std::vector<CSoftSlot> Load() const;
  // Reads one slot's file again; false when it is missing or damaged.
  bool LoadSlot(CK_SLOT_ID id, CSoftSlot* slot) const;
  // An empty string on success, else why the state could not be written.
  std::string Save(const CSoftSlot& slot) const;
  std::string Remove(CK_SLOT_ID id) const;

  std::string SlotFile(CK_SLOT_ID id) const;
  // The file whose lock guards the slot's file between processes (see CStoreLock).
  std::string LockFile(CK_SLOT_ID id) const;
  // Changes whenever the slot's file changes; 0 when there is none.
  uint64_t FileStamp(CK_SLOT_ID id) const;

 private:
  std::string directory_;
};

}  // namespace qzr::softtoken
