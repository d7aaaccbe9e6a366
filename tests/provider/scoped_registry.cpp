/*
 * Writes test values into the registry and takes them out when the object ends. Each write first
 * notes the topmost missing level of its key path and afterwards records the value; the destructor
 * clears the recorded values and then deletes the noted trees, both newest first.
 */
#include "scoped_registry.h"

#include <gtest/gtest.h>

#include "platform/posix/testing.h"

const WString kProductKey = QZR_W("Software\\Ostravel\\Korvane\\2.0");

WString CspKey(const WString& cspName) {
  return QZR_W("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + cspName;
}

namespace {

bool KeyExists(const WString& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

}  // namespace

CScopedRegistry::~CScopedRegistry() {
  for (auto it = m_values.rbegin(); it != m_values.rend(); ++it) {
    qzr_testing::ClearRegistryValue(it->first, it->second);
  }
  for (auto it = m_createdKeys.rbegin(); it != m_createdKeys.rend(); ++it) {
    qzr_testing::DeleteRegistryTree(*it);
  }
}

// The first level of the path that does not exist yet; setting the value makes it and
// everything below, and removing it removes all of that again.
void CScopedRegistry::NoteCreatedKeys(const WString& key) {
  // With only A present, the path A\B\C is tried as A and then A\B, which is noted. In the last
  // round `end` is npos and substr gives the whole path.
  for (size_t end = key.find(QZR_W('\\'));; end = key.find(QZR_W('\\'), end + 1)) {
    const WString level = key.substr(0, end);
    if (!KeyExists(level)) {
      m_createdKeys.push_back(level);
      return;
    }
    if (end == WString::npos) return;
  }
}

void CScopedRegistry::Set(const WString& key, const WString& name, DWORD type,
                          const void* data, DWORD size) {
  // Must come before the write, which creates the missing keys and would leave none to note.
  NoteCreatedKeys(key);
  const BYTE* bytes = static_cast<const BYTE*>(data);
  ASSERT_EQ(qzr_testing::SetRegistryValue(key, name, type, std::vector<BYTE>(bytes, bytes + size)),
            ERROR_SUCCESS);
  m_values.emplace_back(key, name);
}

void CScopedRegistry::SetDword(const WString& key, const WString& name, DWORD value) {
  Set(key, name, REG_DWORD, &value, sizeof value);
}

void CScopedRegistry::SetString(const WString& key, const WString& name, const WString& text,
                                DWORD type) {
  // The size is in bytes and counts the closing zero: three characters take (3 + 1) * 2 = 8.
  Set(key, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

void CScopedRegistry::SetBinary(const WString& key, const WString& name,
                                const std::vector<uint8_t>& bytes) {
  Set(key, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}
