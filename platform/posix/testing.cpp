// Built for both targets, so tests above the seam need no platform test of their own:
// the registry hooks use only the Reg* functions; the rest reaches into the Linux
// stand-ins and reports that it cannot where there are none.
#include "platform/posix/testing.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "platform/posix/credentials.h"
#include "platform/posix/message_box.h"
#include "platform/posix/registry_store.h"
#endif

namespace qzr_testing {
namespace {

// Closes its handle when it goes out of scope, so the functions below can return early after an
// error. Copying is ruled out because two owners would close the same handle twice. Out() is meant
// for an empty object, as a handle already held would be overwritten unclosed.
class CKey {
 public:
  explicit CKey(HKEY key = nullptr) : m_key(key) {}
  ~CKey() {
    if (m_key) RegCloseKey(m_key);
  }
  CKey(const CKey&) = delete;
  CKey& operator=(const CKey&) = delete;
  HKEY* Out() { return &m_key; }
  HKEY Get() const { return m_key; }

 private:
  HKEY m_key;
};

// Builds the bytes from plain WString operations, as the registry tree's own helper is not
// included on Windows. "Hi" becomes 48 00 69 00 00 00.
std::vector<BYTE> TextBytes(const WString& text) {
  std::vector<BYTE> bytes;
  for (WCHAR c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>((c >> 8) & 0xFF));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

}  // namespace

LSTATUS SetRegistryValue(const WString& keyPath, const WString& name, DWORD type,
                         const std::vector<BYTE>& data) {
  CKey key;
  // Opens the key if it exists and creates it otherwise, so callers need no separate setup step.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  // An empty vector is passed as a null pointer with size 0, which stores a value without data.
  return RegSetValueExW(key.Get(), name.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                        static_cast<DWORD>(data.size()));
}

LSTATUS SetRegistryString(const WString& keyPath, const WString& name, const WString& text, DWORD type) {
  return SetRegistryValue(keyPath, name, type, TextBytes(text));
}

LSTATUS SetRegistryDword(const WString& keyPath, const WString& name, DWORD value) {
  std::vector<BYTE> bytes;
  // Low byte first, as REG_DWORD is stored: 258 gives 02 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<BYTE>(value >> shift));
  return SetRegistryValue(keyPath, name, REG_DWORD, bytes);
}

LSTATUS SetRegistryBinary(const WString& keyPath, const WString& name, const std::vector<BYTE>& data) {
  return SetRegistryValue(keyPath, name, REG_BINARY, data);
}

// Opens without creating, so a missing key gives ERROR_FILE_NOT_FOUND, as a missing value does,
// and no empty key is left behind.
LSTATUS ClearRegistryValue(const WString& keyPath, const WString& name) {
  CKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ALL_ACCESS, key.Out());
  if (status != ERROR_SUCCESS) return status;
  return RegDeleteValueW(key.Get(), name.c_str());
}

LSTATUS GetRegistryValue(const WString& keyPath, const WString& name, DWORD& type, std::vector<BYTE>& data) {
  CKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, key.Out());
  if (status != ERROR_SUCCESS) return status;
  DWORD size = 0;
  // With null data this call only fetches the type and the size the buffer must have.
  status = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  data.resize(size);
  // For an empty value the pointer is null again, making this a second size query that also
  // succeeds.
  status = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
  // The value may have shrunk between the two calls; cutting to the size last reported drops the
  // leftover bytes.
  data.resize(size);
  return status;
}

#if defined(_WIN32)

unsigned long CurrentProcessNumber() { return GetCurrentProcessId(); }

LSTATUS DeleteRegistryTree(const WString& keyPath) {
  const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath.c_str());
  // A tree that is already gone counts as deleted, so cleanup can run twice or before anything was
  // set.
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Here the registry is the machine's own, so the hooks leave it alone and return false to let a
// test notice.
bool ResetRegistry() { return false; }
bool ReloadRegistry() { return false; }
bool MessageBoxCanBeScripted() { return false; }
void ScriptMessageBox(const std::vector<int>&) {}
std::vector<ShownMessageBox> ShownMessageBoxes() { return {}; }
void ResetMessageBox() {}
bool CountTerminatorInClearCredentials(bool) { return false; }

#else

unsigned long CurrentProcessNumber() { return static_cast<unsigned long>(::getpid()); }

// Goes to the store directly, since RegDeleteKeyW refuses a key with subkeys. All removals are
// saved together, and a missing tree leaves `changed` false, so the file is not rewritten.
LSTATUS DeleteRegistryTree(const WString& keyPath) {
  return qzr_posix::CRegistryStore::Instance().Update(
      [&](qzr_posix::CRegistryTree& tree, bool& changed) {
        changed = tree.DeleteTree(keyPath) > 0;
        return LSTATUS{ERROR_SUCCESS};
      });
}

// Empties only the tree in memory. The file keeps its contents until the next successful change,
// which writes out the whole tree as it then is.
bool ResetRegistry() {
  qzr_posix::CRegistryStore::Instance().Reset();
  return true;
}

// Brings the file's contents back after ResetRegistry; with no file named, the registry is simply
// empty afterwards.
bool ReloadRegistry() {
  qzr_posix::CRegistryStore::Instance().Reload();
  return true;
}

bool MessageBoxCanBeScripted() { return true; }

void ScriptMessageBox(const std::vector<int>& answers) {
  qzr_posix::CMessageBoxScript::Instance().Script(answers);
}

std::vector<ShownMessageBox> ShownMessageBoxes() { return qzr_posix::CMessageBoxScript::Instance().Shown(); }

void ResetMessageBox() { qzr_posix::CMessageBoxScript::Instance().Reset(); }

// The result says that the switch exists on this target, not what it was set to before.
bool CountTerminatorInClearCredentials(bool counted) {
  qzr_posix::SetClearCountTakesTerminator(counted);
  return true;
}

#endif

}  // namespace qzr_testing
