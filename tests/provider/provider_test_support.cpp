/*
 * Gives each provider test the function table from GetKeyStorageInterface and keeps lists of the
 * provider and key handles made through it, so that what a test leaves open is freed at its end.
 * SetUp must have filled the table before a handle is opened. A test that frees a handle itself
 * must also take it off its list, or TearDown would free it a second time.
 */
#include "provider_test_support.h"

#include <algorithm>

bool RunningUnderWine() {
  HMODULE ntdll = LoadLibraryW(QZR_W("ntdll.dll"));
  // Without a loadable ntdll the answer is false, the same as on Windows itself.
  if (ntdll == nullptr) return false;
  const bool wine = GetProcAddress(ntdll, "wine_get_version") != nullptr;
  FreeLibrary(ntdll);
  return wine;
}

void ProviderTest::SetUp() {
  // Nothing is made before the first provider handle needs it.
  ASSERT_EQ(GetKeyStorageInterface(QZR_W("Korvane Key Storage Provider"), &table_, 0),
            STATUS_SUCCESS);
  ASSERT_NE(table_, nullptr);
}

void ProviderTest::TearDown() {
  for (const auto& key : keys_) table_->FreeKey(key.first, key.second);
  // The last provider handle takes the token layer with it.
  for (NCRYPT_PROV_HANDLE provider : providers_) table_->FreeProvider(provider);
}

NCRYPT_PROV_HANDLE ProviderTest::OpenProvider(const WString& name) {
  NCRYPT_PROV_HANDLE provider = 0;
  EXPECT_EQ(table_->OpenProvider(&provider, name.c_str(), 0), ERROR_SUCCESS);
  EXPECT_NE(provider, 0u);
  providers_.push_back(provider);
  return provider;
}

NCRYPT_KEY_HANDLE ProviderTest::CreateKey(NCRYPT_PROV_HANDLE provider, const WString& name) {
  NCRYPT_KEY_HANDLE key = 0;
  EXPECT_EQ(table_->CreatePersistedKey(provider, &key, QZR_W("RSA"), name.c_str(), 0, 0),
            ERROR_SUCCESS);
  EXPECT_NE(key, 0u);
  // Freed before the providers, while its provider handle is still good.
  keys_.emplace_back(provider, key);
  return key;
}

void ProviderTest::Forget(NCRYPT_PROV_HANDLE provider) {
  providers_.erase(std::remove(providers_.begin(), providers_.end(), provider), providers_.end());
}

void ProviderTest::ForgetKey(NCRYPT_KEY_HANDLE key) {
  keys_.erase(std::remove_if(keys_.begin(), keys_.end(),
                             [key](const auto& entry) { return entry.second == key; }),
              keys_.end());
}

WString TextOfLength(size_t length) {
  WString text;
  // The letters start over after z: a length of 28 ends in "zab".
  for (size_t i = 0; i < length; ++i) text.push_back(static_cast<WCHAR>(QZR_W('a') + i % 26));
  return text;
}
