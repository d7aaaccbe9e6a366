// A key handle of an open provider, with the calls a CNG client makes on it. Every
// variable-size result is asked for in two calls, size first.
#pragma once

#include <string>
#include <vector>

#include "platform/cng.h"

class CKspClient;

class CKspClientKey {
 public:
  CKspClientKey(const CKspClient& client, NCRYPT_KEY_HANDLE handle, const WString& name);
  // FreeKey.
  ~CKspClientKey();
  CKspClientKey(const CKspClientKey&) = delete;
  CKspClientKey& operator=(const CKspClientKey&) = delete;

  const WString& Name() const { return m_name; }
  std::string NameText() const;

  SECURITY_STATUS GetProperty(const WString& name, std::vector<uint8_t>* value) const;
  // A text property ("Algorithm Group"): false when refused or not 16-bit text with its
  // terminating zero.
  bool GetTextProperty(const WString& name, WString* text) const;
  SECURITY_STATUS SetProperty(const WString& name, const void* value, DWORD size,
                              DWORD flags) const;
  // SetProperty of a 32-bit value; a failure ends the command.
  void SetDword(const WString& name, DWORD value) const;

  void Finalize(DWORD flags) const;
  // DeleteKey; the provider frees the handle with the key, so this object then holds none.
  void Delete(DWORD flags);
  // SignHash: the signature size first, then the signature.
  std::vector<uint8_t> SignHash(void* paddingInfo, const std::vector<uint8_t>& hash,
                                DWORD flags) const;
  // The same, giving the status instead of ending the command: for callers that must not
  // throw (a TLS library's signing callback).
  SECURITY_STATUS TrySignHash(void* paddingInfo, const std::vector<uint8_t>& hash, DWORD flags,
                              std::vector<uint8_t>* signature) const;
  // Decrypt: the plaintext size first (the provider asks the token), then the plaintext.
  std::vector<uint8_t> Decrypt(const std::vector<uint8_t>& input, void* paddingInfo,
                               DWORD flags) const;
  // ExportKey of a public key blob: "RSAPUBLICBLOB" unless another type is named
  // ("ECCPUBLICBLOB").
  std::vector<uint8_t> ExportPublicBlob(const WCHAR* blobType = QZR_W("RSAPUBLICBLOB")) const;
  // The same, giving the status instead of ending the command.
  SECURITY_STATUS TryExportPublicBlob(const WCHAR* blobType, std::vector<uint8_t>* blob) const;

 private:
  std::string What(const char* operation) const;

  const NCRYPT_KEY_STORAGE_FUNCTION_TABLE& m_table;
  NCRYPT_PROV_HANDLE m_provider;
  NCRYPT_KEY_HANDLE m_handle;
  WString m_name;
};
