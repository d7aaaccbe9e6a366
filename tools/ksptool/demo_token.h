// The demo's software token: the module beside ksptool, loaded into this process and
// set up through its control interface, its token kept in files in the demo's folder.
// The provider, loading the same module file, gets the same module and sees the token.
#pragma once

#include <string>

#include "platform/win32.h"
#include "softtoken/control.h"

class CDemoToken {
 public:
  // The module file name the provider loads by default.
  static const char kModuleName[];

  // Fails (kExitLibrary) when the module cannot be loaded or has no control interface.
  CDemoToken();
  ~CDemoToken();
  CDemoToken(const CDemoToken&) = delete;
  CDemoToken& operator=(const CDemoToken&) = delete;

  // The file the system loaded.
  std::string ModulePath() const;
  // Slot `slot` with a new token labelled `label`, stored in `folder`. An empty PIN makes
  // a token with its own PIN pad, which takes the right PIN without asking anybody.
  void CreateToken(const std::string& folder, CK_SLOT_ID slot, const std::string& label,
                   const std::string& pin);

 private:
  HMODULE m_module = nullptr;
  const QZR_CONTROL_INTERFACE* m_control = nullptr;
};
