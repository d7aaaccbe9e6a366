#include "provider/registry_key.h"

#include <cstring>

CRegistryKeyHolder CRegistryKey::Open(HKEY root, const WCHAR* path, REGSAM access) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, access, &key) != ERROR_SUCCESS) return CRegistryKeyHolder();
  CRegistryKeyHolder holder;
  try {
    holder.reset(new CRegistryKey(key, path));
  } catch (...) {
    RegCloseKey(key);
    throw;
  }
  return holder;
}

CRegistryKey::CRegistryKey(HKEY key, const WCHAR* path) : m_key(key), m_path(path) {}

CRegistryKey::~CRegistryKey() { RegCloseKey(m_key); }

bool CRegistryKey::QueryDword(const WCHAR* name, DWORD* value) const {
  DWORD type = REG_NONE;
  DWORD data = 0;
  DWORD size = sizeof data;
  // A value longer than four bytes does not fit and fails the call, as it should.
  if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  if (type != REG_DWORD) return false;
  *value = data;
  return true;
}

bool CRegistryKey::QueryRaw(const WCHAR* name, DWORD acceptedType, DWORD otherAcceptedType,
                            CSecureBuffer* data) const {
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return false;
  }
  if (type != acceptedType && type != otherAcceptedType) return false;
  CSecureBuffer buffer;
  if (size > 0) {
    BYTE* bytes = buffer.SetLength(size);
    if (bytes == nullptr) return false;
    DWORD read = size;
    if (RegQueryValueExW(m_key, name, nullptr, &type, bytes, &read) != ERROR_SUCCESS) {
      return false;
    }
    // The value may have shrunk between the two calls; never keep more than was read.
    if (read < size) buffer = buffer.Mid(0, read);
  }
  *data = buffer;
  return true;
}

bool CRegistryKey::QueryString(const WCHAR* name, WString* value) const {
  CSecureBuffer data;
  if (!QueryRaw(name, REG_SZ, REG_EXPAND_SZ, &data)) return false;
  const uint32_t size = data.GetLength();
  if (size == 0) {
    value->clear();
    return true;
  }
  // The last byte gives way to a zero, so that a value stored without its terminating
  // zero still ends; the text is then read up to its first zero character, within the
  // bytes that were read.
  if (data.SetLength(size - 1) == nullptr) return false;
  const char* bytes = data.CStr();
  if (bytes == nullptr) return false;
  WString text;
  for (uint32_t offset = 0; offset + sizeof(WCHAR) <= size; offset += sizeof(WCHAR)) {
    WCHAR character;
    std::memcpy(&character, bytes + offset, sizeof character);
    if (character == 0) break;
    text.push_back(character);
  }
  value->swap(text);
  return true;
}

bool CRegistryKey::QueryBinary(const WCHAR* name, CSecureBuffer* value) const {
  return QueryRaw(name, REG_BINARY, REG_BINARY, value);
}
