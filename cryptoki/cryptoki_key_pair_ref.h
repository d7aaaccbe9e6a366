// What a key lookup hands out: the key pair and the session that made it, both shared,
// so that a refresh or a removal on another thread never frees them while the caller's
// operation runs. An empty reference means the key pair is not on the token (any more).
#pragma once

#include <memory>

class CCryptokiKeyPair;
class CCryptokiSession;

struct CCryptokiKeyPairRef {
  std::shared_ptr<CCryptokiKeyPair> keyPair;
  std::shared_ptr<CCryptokiSession> session;

  explicit operator bool() const { return keyPair != nullptr; }
  CCryptokiKeyPair* operator->() const { return keyPair.get(); }
};
