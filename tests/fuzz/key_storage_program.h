// A fuzz input read as a program of calls through the key storage function table: each
// step picks an entry and its arguments (handles live, freed, forged or of the other
// kind; names known, random, null or at the length limits; buffers and lengths around
// the sizes that matter; any flags; padding structures with any contents). Pointers
// always point at real memory of the size the call is told, as any caller's do.
// Every result must be a documented status; the handles made are freed at the end.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "platform/cng.h"

class CKeyStorageProgram {
 public:
  // Key names a token holds, tried beside random ones.
  CKeyStorageProgram(NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table, std::vector<WString> keyNames);
  ~CKeyStorageProgram();
  CKeyStorageProgram(const CKeyStorageProgram&) = delete;
  CKeyStorageProgram& operator=(const CKeyStorageProgram&) = delete;

  void Run(CFuzzInput& input, int maxSteps);

 private:
  void Step(CFuzzInput& input);
  void CheckStatus(SECURITY_STATUS status) const;

  NCRYPT_PROV_HANDLE PickProvider(CFuzzInput& input);
  NCRYPT_KEY_HANDLE PickKey(CFuzzInput& input);
  WString PickPropertyName(CFuzzInput& input, bool forKey);
  WString PickText(CFuzzInput& input, const std::vector<const WCHAR*>& known);
  const WCHAR* Text(const WString& text, bool null) const { return null ? nullptr : text.c_str(); }
  DWORD PickFlags(CFuzzInput& input);
  void* PickPadding(CFuzzInput& input, DWORD flags);

  void OpenProvider(CFuzzInput& input);
  void FreeProvider(CFuzzInput& input);
  void OpenKey(CFuzzInput& input);
  void CreatePersistedKey(CFuzzInput& input);
  void GetProperty(CFuzzInput& input, bool forKey);
  void SetProperty(CFuzzInput& input, bool forKey);
  void FinalizeKey(CFuzzInput& input);
  void FreeKey(CFuzzInput& input);
  void EnumAlgorithms(CFuzzInput& input);
  void SignHash(CFuzzInput& input);
  void Decrypt(CFuzzInput& input);
  void ExportKey(CFuzzInput& input);
  void Unsupported(CFuzzInput& input);

  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* m_table;
  std::vector<WString> m_keyNames;
  std::vector<NCRYPT_PROV_HANDLE> m_providers;
  std::vector<NCRYPT_KEY_HANDLE> m_keys;
  // Values of handles already freed: never dereferenced by a correct provider.
  std::vector<ULONG_PTR> m_freed;
  // Memory that carries a tag but was never made by the provider.
  struct Forgery {
    uint8_t tag[4];
    uint8_t rest[124];
  } m_forgedProvider, m_forgedKey;
  // Room for the padding structure of the step; the largest layout.
  union Padding {
    BCRYPT_PKCS1_PADDING_INFO pkcs1;
    BCRYPT_PSS_PADDING_INFO pss;
    BCRYPT_OAEP_PADDING_INFO oaep;
  } m_padding;
  WString m_paddingAlgorithm;
  std::vector<uint8_t> m_label;
};
