// The process-wide binding to the maker's PKCS #11 module: loads and initialises it,
// keeps one token object per slot, runs the slot monitor, finds the slot that holds a
// key, and hands out the token object of a slot for the operations to run on.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "cryptoki/cryptoki_key_pair_ref.h"
#include "cryptoki/pkcs11_types.h"
#include "cryptoki/token_layer_settings.h"
#include "cryptoki/token_result.h"
#include "encoding/secure_buffer.h"
#include "platform/win32.h"

class CCryptokiToken;
class CTokenProfile;
class CCryptokiSlotMonitor;
class CEvent;

class CCryptokiLibrary {
 public:
  // Made on the first call, exactly once even when several threads call at once. The
  // instance is what Instance returns before its monitor thread starts.
  static CCryptokiLibrary* Instance();

  // The token layer lives while provider handles are open: made at the first call that
  // needs a token, torn down when the last handle is freed. Both run on a client's
  // thread, where no loader lock is held, so the teardown may wait for the monitor and
  // for what the module's C_Finalize waits for. The layer is made with the settings that
  // the last user's reader gives at that time.
  static void AddUser(TokenLayerSettingsReader readSettings);
  // The last user gone: stops the monitor, closes every token, finalizes and unloads the
  // module. A monitor that does not end within kMonitorStopWait (inside a slow module
  // call) is left to end by itself: the library stays whole and loaded, with everything
  // the monitor may touch, and is finished by the next Instance once the monitor has
  // ended (or taken up again while it still runs).
  static void RemoveUser();
  // The provider library leaves the process. Nothing is called in the module and no lock
  // is taken: at process exit other threads may have been stopped anywhere (holding our
  // locks) and the module may be detached already; at an unload the token layer is gone
  // already unless handles were never freed, and then it is left as it is (it holds
  // the provider library loaded while it lives, so only a provider linked into a program
  // gets here with one).
  static void AbandonInstance();

  static constexpr DWORD kMonitorStopWait = 2000;

  ~CCryptokiLibrary();
  CCryptokiLibrary(const CCryptokiLibrary&) = delete;
  CCryptokiLibrary& operator=(const CCryptokiLibrary&) = delete;

  bool IsLoaded() const;
  // Null when the module is not loaded.
  CK_FUNCTION_LIST_PTR GetFunctionList() const;

  CK_RV RefreshPresentTokens();
  // A slot the module did not report when the tokens were made is left alone (CKR_OK):
  // an event for it must not end the monitor.
  CK_RV RefreshToken(CK_SLOT_ID slotId, bool force);
  // Waits for the monitor's first pass; slot IDs in increasing order.
  std::vector<CK_SLOT_ID> ListTokens(bool onlyPresent);
  // The lowest slot with a token the profile serves, prompting for one when there is
  // none. CKR_OK, or kSilent when it would have to prompt but may not, or
  // CKR_FUNCTION_CANCELED.
  CTokenResult SelectToken(DWORD flags, CK_SLOT_ID* slotId);
  bool StopMonitor();

  // Key lookup: the first present token, in slot order, holding a key pair of that name.
  bool FindKeySlot(const WString& name, CK_SLOT_ID* slotId);

  // The token object of a slot, or null. The key side finds it once for an operation
  // and runs everything the operation does on it, key lookups included; it lives as long
  // as the library.
  CCryptokiToken* FindToken(CK_SLOT_ID slotId) const;

 private:
  CCryptokiLibrary();
  static CCryptokiLibrary* TakeUpRetired();
  static void TearDown();
  void Load();
  void Initialize();
  void CreateTokens(const CTokenProfile& profile);
  void StartMonitor();
  bool ReadSlotList(bool onlyPresent, std::vector<CK_SLOT_ID>& slots, CK_RV* result);

  // A reference on the provider library itself for the life of the token layer, so a
  // client that unloads it with handles still open cannot unmap code that the monitor,
  // the module's callbacks or a late client call still run.
  HMODULE m_self = nullptr;
  HMODULE m_module = nullptr;
  std::atomic<CK_FUNCTION_LIST_PTR> m_functionList{nullptr};
  std::map<CK_SLOT_ID, std::unique_ptr<CCryptokiToken>> m_tokens;
  std::unique_ptr<CCryptokiSlotMonitor> m_monitor;
  std::unique_ptr<CEvent> m_stopEvent;
  std::unique_ptr<CEvent> m_startedEvent;
};
