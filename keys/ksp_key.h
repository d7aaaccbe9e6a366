// The object behind an NCRYPT_KEY_HANDLE. It names a key pair by slot and key name
// instead of pointing at it: every operation finds the key pair again, so a handle
// outlives the token's removal and the rebuilding of its key list.
#pragma once

#include <atomic>
#include <cstdint>

#include "cryptoki/pkcs11_types.h"
#include "encoding/ec_curve.h"
#include "platform/cng.h"
#include "sys/std_mutex.h"

class CKspKey {
 public:
  static constexpr uint8_t kTag[4] = {'Q', 'z', '4', 'k'};
  // The slot of a new key until FinalizeKey picks a token.
  static constexpr CK_ULONG kNoSlot = 0xFFFFFFFF;
  static constexpr DWORD kNewKeyLength = 2048;

  // A key found on a token: finalized from the start.
  CKspKey(CK_ULONG slotId, const WCHAR* name, DWORD legacyKeySpec, DWORD flags);
  // A key that FinalizeKey will generate, no token yet: without a curve an RSA key of
  // 2048 bits with no usage allowed; on a curve an ECDSA key of the curve's size that
  // signs, the one thing such a key is for.
  CKspKey(const WCHAR* name, DWORD legacyKeySpec, DWORD flags, const EcCurve* curve = nullptr);
  ~CKspKey();

  // A handle is an address: the object is neither copied nor moved.
  CKspKey(const CKspKey&) = delete;
  CKspKey& operator=(const CKspKey&) = delete;

  CK_ULONG GetSlotId() const { return m_slotId; }
  void SetSlotId(CK_ULONG slotId) { m_slotId = slotId; }
  const WString& GetName() const { return m_name; }
  DWORD GetLegacyKeySpec() const { return m_legacyKeySpec; }
  DWORD GetFlags() const { return m_flags; }
  HWND GetWindow() const { return m_window.load(std::memory_order_relaxed); }
  void SetWindow(HWND window) { m_window.store(window, std::memory_order_relaxed); }

  bool IsFinalized() const { return m_finalized != 0; }
  // After a successful FinalizeKey the pending values have been used up.
  void MarkFinalized();
  // Held for the whole of a FinalizeKey: two threads finalizing one handle take turns,
  // and the second finds the handle finalized (or, after a failure, tries again itself).
  CStdMutex& GetFinalizeMutex() RETURN_CAPABILITY(m_finalizeMutex) { return m_finalizeMutex; }

  // The curve of a new ECDSA key; null for a new RSA key and for every key found on a
  // token, whose key pair tells what it is.
  const EcCurve* GetCurve() const { return m_curve; }
  DWORD GetKeyLength() const { return m_keyLength.load(std::memory_order_relaxed); }
  void SetKeyLength(DWORD bits) { m_keyLength.store(bits, std::memory_order_relaxed); }
  bool GetAllowSigning() const { return m_allowSigning.load(std::memory_order_relaxed) != 0; }
  void SetAllowSigning(bool allow) {
    m_allowSigning.store(allow ? 1 : 0, std::memory_order_relaxed);
  }
  bool GetAllowDecryption() const {
    return m_allowDecryption.load(std::memory_order_relaxed) != 0;
  }
  void SetAllowDecryption(bool allow) {
    m_allowDecryption.store(allow ? 1 : 0, std::memory_order_relaxed);
  }

 private:
  void Register();

  // First field: the handle check reads these four bytes.
  uint8_t m_tag[4];
  // Chosen by FinalizeKey while other entries may read it on other threads.
  std::atomic<CK_ULONG> m_slotId;
  WString m_name;
  DWORD m_legacyKeySpec;
  DWORD m_flags;
  // The window and what FinalizeKey generates ("HWND Handle", "Length", "Key Usage") are
  // set by SetKeyProperty on any thread, also while an operation or FinalizeKey (under
  // the finalize lock) reads them and MarkFinalized clears them. Each is a value of its
  // own, so atomics rather than the finalize lock: a property set must not wait for a
  // generation and its PIN prompt.
  std::atomic<HWND> m_window;
  std::atomic<DWORD> m_finalized;
  const EcCurve* m_curve;
  std::atomic<DWORD> m_keyLength;
  std::atomic<DWORD> m_allowSigning;
  std::atomic<DWORD> m_allowDecryption;
  CStdMutex m_finalizeMutex;
};
