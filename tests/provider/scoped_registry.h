// Registry values under HKEY_LOCAL_MACHINE that live for one test: the real registry
// under Wine, the stand-in on Linux, both through the platform's test hooks. Everything
// set is removed again, with the keys the test had to create, so a Wine prefix keeps no
// trace between runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

class CScopedRegistry {
 public:
  CScopedRegistry() = default;
  ~CScopedRegistry();
  CScopedRegistry(const CScopedRegistry&) = delete;
  CScopedRegistry& operator=(const CScopedRegistry&) = delete;

  // Raw form: any type with any bytes, as a careless tool might store them.
  void Set(const WString& key, const WString& name, DWORD type, const void* data, DWORD size);
  void SetDword(const WString& key, const WString& name, DWORD value);
  // Stored with its terminating zero, as Windows tools store text.
  void SetString(const WString& key, const WString& name, const WString& text, DWORD type = REG_SZ);
  void SetBinary(const WString& key, const WString& name, const std::vector<uint8_t>& bytes);

 private:
  void NoteCreatedKeys(const WString& key);

  std::vector<std::pair<WString, WString>> m_values;
  std::vector<WString> m_createdKeys;
};

// The two keys the product configuration is read from.
extern const WString kProductKey;
WString CspKey(const WString& cspName);
