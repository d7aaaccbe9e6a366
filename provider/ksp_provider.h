// The object behind an NCRYPT_PROV_HANDLE: the provider properties, the caller's
// "Use Context" text and the algorithm list. Making one touches no token, so a provider
// opens whether or not a token is present.
#pragma once

#include <cstdint>

#include "platform/cng.h"
#include "sys/std_mutex.h"

class CKspKey;
struct EcCurve;

class CKspProvider {
 public:
  static constexpr uint8_t kTag[4] = {'Q', 'z', '4', 'p'};

  enum class Property : uint32_t {
    ImplType,
    MaxNameLength,
    Name,
    Version,
    UseContext,
    SecurityDescrSupport,
  };

  CKspProvider(const WCHAR* name, DWORD openFlags);
  ~CKspProvider();

  // A handle is an address: the object is neither copied nor moved.
  CKspProvider(const CKspProvider&) = delete;
  CKspProvider& operator=(const CKspProvider&) = delete;

  // Size in bytes of the named property and which one it is, or NTE_NOT_SUPPORTED.
  SECURITY_STATUS GetPropertyInfo(const WCHAR* name, DWORD* size, Property* which) const;
  // Writes exactly `size` bytes: the size GetPropertyInfo reported.
  SECURITY_STATUS GetProperty(Property which, BYTE* output, DWORD size) const;
  SECURITY_STATUS SetProperty(const WCHAR* name, const BYTE* input, DWORD inputSize, DWORD flags);

  // On success *list is one block of the process heap, released with FreeBuffer.
  SECURITY_STATUS EnumAlgorithms(DWORD operationClasses, DWORD* count,
                                 NCryptAlgorithmName** list) const;

  // Finds a key by name on the present tokens; *key is a new handle object on success.
  SECURITY_STATUS OpenKey(const WCHAR* name, DWORD legacyKeySpec, DWORD flags, CKspKey** key) const;
  // A new, not yet finalized key handle for FinalizeKey to generate: an RSA key, or
  // an ECDSA key on the curve given.
  SECURITY_STATUS CreateKey(const WCHAR* name, DWORD legacyKeySpec, DWORD flags,
                            const EcCurve* curve, CKspKey** key) const;

  DWORD GetOpenFlags() const { return m_openFlags; }

 private:
  void CopyUseContext(BYTE* output, DWORD size) const EXCLUDES(m_useContextMutex);

  // First field: the handle check reads these four bytes.
  uint8_t m_tag[4];
  WString m_name;
  DWORD m_openFlags;
  // A concurrent set may replace the text while a get copies it.
  mutable CStdMutex m_useContextMutex;
  WString m_useContext GUARDED_BY(m_useContextMutex);
};
