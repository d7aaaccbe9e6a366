// A reader slot. It keeps the token it last held while the token is out, so a test or
// the set-up tool can put the same token back.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "softtoken/soft_token.h"

namespace qzr::softtoken {

struct CSoftSlot {
  CK_SLOT_ID id = 0;
  std::string description;
  CSoftToken::Ptr token;
  bool present = false;
  // Why the slot's state file could not be read; such a slot shows no token, and its
  // file is never written.
  std::string damage;
  // The state file's time and size when this process last read or wrote it, and the
  // objects it held then: what another process added or removed since shows against it.
  uint64_t fileStamp = 0;
  std::set<uint64_t> syncedObjects;

  bool HasToken() const { return present && token != nullptr; }
};

}  // namespace qzr::softtoken
