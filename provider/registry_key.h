// A registry key opened for reading, closed when the last holder lets go.
#pragma once

#include <memory>

#include "encoding/secure_buffer.h"
#include "platform/win32.h"

class CRegistryKey;

// Opening always gives a holder; it holds no object when the key could not be opened.
typedef std::shared_ptr<CRegistryKey> CRegistryKeyHolder;

class CRegistryKey {
 public:
  static CRegistryKeyHolder Open(HKEY root, const WCHAR* path, REGSAM access);

  ~CRegistryKey();
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  // Each is false, leaving the output alone, when the value is missing, cannot be read or
  // is not of the type asked for.
  bool QueryDword(const WCHAR* name, DWORD* value) const;
  // REG_SZ or REG_EXPAND_SZ, taken literally (not expanded).
  bool QueryString(const WCHAR* name, WString* value) const;
  // REG_BINARY, exactly the value's bytes; an empty value reads as zero bytes.
  bool QueryBinary(const WCHAR* name, CSecureBuffer* value) const;

 private:
  CRegistryKey(HKEY key, const WCHAR* path);

  // The value's bytes when it exists with one of the accepted types.
  bool QueryRaw(const WCHAR* name, DWORD acceptedType, DWORD otherAcceptedType,
                CSecureBuffer* data) const;

  HKEY m_key;
  WString m_path;  // kept for whoever inspects the object; not used to read
};
