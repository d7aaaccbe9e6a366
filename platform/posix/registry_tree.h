// The keys and values of the registry stand-in, below HKEY_LOCAL_MACHINE. A plain value
// type with no locking and no files: the store guards and persists it, the REGEDIT4
// reader and writer convert it. Internal to platform/posix.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "platform/win32.h"

namespace qzr_posix {

struct CRegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;

  // REG_SZ (or REG_EXPAND_SZ) stored the way Windows tools store it: UTF-16LE with the
  // terminating zero counted in the size.
  static CRegistryValue String(const WString& text, DWORD type = REG_SZ);
  static CRegistryValue Dword(DWORD value);
  static CRegistryValue Binary(const std::vector<BYTE>& bytes);
  // Each string followed by its zero, then one more zero.
  static CRegistryValue MultiString(const std::vector<WString>& texts);

  bool operator==(const CRegistryValue& other) const {
    return type == other.type && data == other.data;
  }
};

// Key paths are relative to HKEY_LOCAL_MACHINE, with backslashes between the parts;
// empty parts (a leading, trailing or doubled backslash) are ignored. Key paths and value
// names compare without regard to case, as on Windows; they keep the spelling they were
// first given. The empty path is the root, which always exists.
class CRegistryTree {
 public:
  struct Key {
    WString path;  // spelling as first created
    std::vector<std::pair<WString, CRegistryValue>> values;  // in the order first set
  };

  CRegistryTree();

  // Upper-cased for comparison (ASCII and Latin-1 letters).
  static WString Fold(const WString& text);
  // Parts joined with single backslashes.
  static WString Normalize(const WString& path);
  static WString Join(const WString& parent, const WString& child);

  bool HasKey(const WString& path) const;
  bool HasSubkeys(const WString& path) const;
  // Makes the key and any missing parents; true when the key itself was new.
  bool CreateKey(const WString& path);
  // Only a key without subkeys; false when missing, the root, or it has subkeys.
  bool DeleteKey(const WString& path);
  // The key and everything below it; the number of keys removed. The root only loses
  // its values and subkeys.
  size_t DeleteTree(const WString& path);

  // False when the key does not exist.
  bool SetValue(const WString& path, const WString& name, const CRegistryValue& value);
  bool DeleteValue(const WString& path, const WString& name);
  const CRegistryValue* FindValue(const WString& path, const WString& name) const;

  // Every key, parents before their children, keyed by folded path.
  const std::map<WString, Key>& Keys() const { return m_keys; }
  void Clear();

  bool operator==(const CRegistryTree& other) const;

 private:
  Key* FindKey(const WString& path);
  const Key* FindKey(const WString& path) const;

  std::map<WString, Key> m_keys;
};

}  // namespace qzr_posix
