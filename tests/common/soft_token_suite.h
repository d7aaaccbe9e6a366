// A GoogleTest fixture over CProviderOnSoftToken: the modules loaded, one token in slot 1
// with the keys the suite asks for, the provider attached, a provider handle open.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "common/provider_on_soft_token.h"

class SoftTokenSuite : public ::testing::Test {
 protected:
  // The keys of slot 1; a suite overrides it to put others there.
  virtual std::vector<SoftKey> Keys() const { return {SoftKey()}; }

  void SetUp() override;
  void TearDown() override;

  // A key handle freed at the end of the test; 0 after a failed expectation.
  NCRYPT_KEY_HANDLE Open(const WString& name);
  // A not yet finalized key handle made by CreatePersistedKey, freed at the end.
  NCRYPT_KEY_HANDLE Create(const WString& name);

  CProviderOnSoftToken world_;
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table_ = nullptr;
  NCRYPT_PROV_HANDLE provider_ = 0;

 private:
  std::vector<NCRYPT_KEY_HANDLE> keys_;
};

// A text of exactly `length` characters, none of them a key or property name.
WString TextOfLength(size_t length);
