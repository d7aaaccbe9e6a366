// What the provider suites share: the library driven through its real entry points; each
// test frees its provider handles, which tears the token layer down, so the next starts
// fresh.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/cng.h"
#include "provider/exports.h"

// Windows statuses are compared as the 32-bit words the documentation gives.
inline uint32_t Word(LONG status) { return static_cast<uint32_t>(status); }

// Wine's ntdll has an export that Windows lacks.
bool RunningUnderWine();

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A provider handle freed at the end of the test unless the test frees it.
  NCRYPT_PROV_HANDLE OpenProvider(const WString& name = QZR_W("Korvane Key Storage Provider"));
  // A not yet finalized key made by CreatePersistedKey, freed at the end of the test.
  NCRYPT_KEY_HANDLE CreateKey(NCRYPT_PROV_HANDLE provider, const WString& name = QZR_W("key"));
  // For a test that frees a handle itself.
  void Forget(NCRYPT_PROV_HANDLE provider);
  void ForgetKey(NCRYPT_KEY_HANDLE key);

  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table_ = nullptr;

 private:
  std::vector<NCRYPT_PROV_HANDLE> providers_;
  std::vector<std::pair<NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE>> keys_;
};

// A text of exactly `length` characters.
WString TextOfLength(size_t length);
