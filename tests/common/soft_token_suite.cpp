/*
 * Builds the fixture's world in dependency order: modules, token, keys, provider, provider handle.
 * Open and Create note their key handles in keys_, so that TearDown can free them before the
 * provider handle and the modules. A failed ASSERT ends SetUp early while TearDown still runs,
 * which is why it tests what was reached.
 */
#include "common/soft_token_suite.h"

void SoftTokenSuite::SetUp() {
  ASSERT_TRUE(world_.Load()) << world_.Error();
  ASSERT_TRUE(world_.AddToken(1)) << world_.Error();
  for (const SoftKey& key : Keys()) ASSERT_TRUE(world_.ImportKey(1, key)) << world_.Error();
  ASSERT_TRUE(world_.Attach()) << world_.Error();
  table_ = world_.Table();
  ASSERT_EQ(table_->OpenProvider(&provider_, QZR_W("Korvane Key Storage Provider"), 0),
            ERROR_SUCCESS);
}

void SoftTokenSuite::TearDown() {
  if (table_ != nullptr) {
    // Every handle has to be freed before Unload, which may unload the library that table_ points
    // into.
    for (NCRYPT_KEY_HANDLE key : keys_) table_->FreeKey(provider_, key);
    if (provider_ != 0) table_->FreeProvider(provider_);
  }
  world_.Unload();
}

NCRYPT_KEY_HANDLE SoftTokenSuite::Open(const WString& name) {
  NCRYPT_KEY_HANDLE key = 0;
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(table_->OpenKey(provider_, &key, name.c_str(), 0, 0), ERROR_SUCCESS);
  if (key != 0) keys_.push_back(key);
  return key;
}

NCRYPT_KEY_HANDLE SoftTokenSuite::Create(const WString& name) {
  NCRYPT_KEY_HANDLE key = 0;
  EXPECT_EQ(table_->CreatePersistedKey(provider_, &key, QZR_W("RSA"), name.c_str(), 0, 0),
            ERROR_SUCCESS);
  if (key != 0) keys_.push_back(key);
  return key;
}

WString TextOfLength(size_t length) {
  WString text;
  // Runs through the eight letters q to x and starts over: a length of 10 gives "qrstuvwxqr".
  for (size_t i = 0; i < length; ++i) text.push_back(static_cast<WCHAR>(QZR_W('q') + i % 8));
  return text;
}
