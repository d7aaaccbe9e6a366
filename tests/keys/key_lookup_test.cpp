/*
 * Opens keys by name through the key storage provider and checks which slot answers and how many
 * module calls the search costs. A test fills the soft token module first and then restarts the
 * provider, so that its lists are built with those keys. A name missing from the lists normally
 * leads to a second pass that refreshes the tokens present, which is how keys imported after the
 * restart are found. Where calls are counted, the module's log is cleared just before the calls of
 * interest.
 */
#include <string>

#include "cryptoki/cryptoki_library.h"
#include "cryptoki/cryptoki_token.h"
#include "keys/ksp_key.h"
#include "soft_token_fixture.h"

namespace {

// The handle value is the address of the provider's key object, so this holds for an open handle
// only, and the reference must not be used after FreeKey.
const CKspKey& KeyObject(NCRYPT_KEY_HANDLE handle) {
  return *reinterpret_cast<const CKspKey*>(handle);
}

class KeyLookupTest : public SoftTokenTest {
 protected:
  void AddKey(CK_SLOT_ID slot, const char* name, const std::string& id = "id") {
    KeyImport keyImport;
    keyImport.containerName = name;
    keyImport.id = id;
    ImportKey(slot, keyImport);
  }

  // Opens the key and answers the slot it was found on.
  SECURITY_STATUS Open(const WString& name, CK_SLOT_ID* slot) {
    NCRYPT_KEY_HANDLE key = 0;
    const SECURITY_STATUS status = OpenKey(name, &key);
    // The slot is written on success alone: after a miss the caller still has its earlier value.
    if (status == ERROR_SUCCESS) {
      *slot = KeyObject(key).GetSlotId();
      EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
    }
    return status;
  }

  // What the slot's token object lists now, without a refresh.
  static bool Listed(CK_SLOT_ID slot, const WCHAR* name) {
    CCryptokiToken* token = CCryptokiLibrary::Instance()->FindToken(slot);
    return token != nullptr && token->HasKey(name);
  }
};

TEST_F(KeyLookupTest, TheLowestSlotHoldingTheNameWins) {
  AddToken(5);
  AddKey(5, "shared");
  // Slot 5 is filled before slot 2, so a search in order of insertion would answer 5. The expected
  // 2 shows that the slot number decides.
  AddToken(2);
  AddKey(2, "shared");
  AddKey(5, "only five", "5");
  RestartProvider();
  CK_SLOT_ID slot = 0;
  ASSERT_EQ(Open(QZR_W("shared"), &slot), ERROR_SUCCESS);
  EXPECT_EQ(slot, 2u);
  ASSERT_EQ(Open(QZR_W("only five"), &slot), ERROR_SUCCESS);
  EXPECT_EQ(slot, 5u);
}

TEST_F(KeyLookupTest, AKeyInSlotZeroCanBeOpened) {
  AddToken(0);
  AddKey(0, "zero");
  RestartProvider();
  // Starts at 99 so that the expected 0 cannot be a leftover.
  CK_SLOT_ID slot = 99;
  ASSERT_EQ(Open(QZR_W("zero"), &slot), ERROR_SUCCESS);
  EXPECT_EQ(slot, 0u);
}

TEST_F(KeyLookupTest, NamesAreComparedExactlyAfterRefreshingEveryToken) {
  AddToken(1);
  AddKey(1, "lower");
  AddToken(2);
  RestartProvider();
  CK_SLOT_ID slot = 0;
  ASSERT_EQ(Open(QZR_W("lower"), &slot), ERROR_SUCCESS);
  // Cleared after the hit, so that the counts below belong to the two misses alone.
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  EXPECT_EQ(Open(QZR_W("LOWER"), &slot), NTE_BAD_KEYSET);
  EXPECT_EQ(Open(QZR_W("lower "), &slot), NTE_BAD_KEYSET);
  // Each miss rebuilt both tokens' lists before giving up.
  size_t slotOne = 0, slotTwo = 0;
  for (const QZR_LOG_ENTRY& read : Calls("C_GetSlotInfo")) {
    slotOne += read.slotID == 1;
    slotTwo += read.slotID == 2;
  }
  // Two misses, each with one C_GetSlotInfo per token, make 2 for either slot.
  EXPECT_EQ(slotOne, 2u);
  EXPECT_EQ(slotTwo, 2u);
}

TEST_F(KeyLookupTest, TheSecondPassFindsAKeyAddedBehindTheProvidersBack) {
  AddToken(1);
  AddKey(1, "first", "1");
  AddToken(2);
  AddKey(2, "other", "2");
  RestartProvider();
  CK_SLOT_ID slot = 0;
  ASSERT_EQ(Open(QZR_W("first"), &slot), ERROR_SUCCESS);
  AddKey(1, "added", "3");
  // The new key must still be unlisted here, otherwise the first pass would find it and the test
  // would prove nothing about the second.
  ASSERT_FALSE(Listed(1, QZR_W("added")));
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  ASSERT_EQ(Open(QZR_W("added"), &slot), ERROR_SUCCESS);
  EXPECT_EQ(slot, 1u);
  // Found on the first token refreshed: the one after it is left alone.
  for (const QZR_LOG_ENTRY& read : Calls("C_GetSlotInfo")) EXPECT_EQ(read.slotID, 1u);
  EXPECT_EQ(CountCalls("C_GetSlotInfo"), 1u);
}

TEST_F(KeyLookupTest, ProbingForCngLengthsRefreshesNothing) {
  AddToken(1);
  AddKey(1, "key");
  RestartProvider();
  CK_SLOT_ID slot = 0;
  ASSERT_EQ(Open(QZR_W("key"), &slot), ERROR_SUCCESS);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  EXPECT_EQ(Open(QZR_W("cngLengths"), &slot), NTE_BAD_KEYSET);
  EXPECT_EQ(CountCalls("C_GetSlotInfo"), 0u);
  EXPECT_EQ(CountCalls("C_FindObjectsInit"), 0u);
  // Only the exact name is spared.
  EXPECT_EQ(Open(QZR_W("cnglengths"), &slot), NTE_BAD_KEYSET);
  // One token is present, so the one miss that does refresh costs exactly one call.
  EXPECT_EQ(CountCalls("C_GetSlotInfo"), 1u);
}

TEST_F(KeyLookupTest, TheEmptyNameFindsAKeyWithoutName) {
  AddToken(1);
  AddKey(1, "named", "1");
  RestartProvider();
  CK_SLOT_ID slot = 0;
  EXPECT_EQ(Open(WString(), &slot), NTE_BAD_KEYSET);
  // Imported after the restart, so this unnamed key is found by the refresh that follows the miss
  // in the list.
  AddKey(1, nullptr, "2");
  EXPECT_EQ(Open(WString(), &slot), ERROR_SUCCESS);
}

TEST_F(KeyLookupTest, NoTokenNoKey) {
  AddSlot(1);
  RestartProvider();
  CK_SLOT_ID slot = 0;
  EXPECT_EQ(Open(QZR_W("key"), &slot), NTE_BAD_KEYSET);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  EXPECT_EQ(Open(QZR_W("key"), &slot), NTE_BAD_KEYSET);
  EXPECT_EQ(CountCalls("C_GetSlotInfo"), 0u) << "nothing present, nothing refreshed";
}

TEST_F(KeyLookupTest, AnOpenedHandleKeepsItsArgumentsAndIsFreedOnce) {
  AddToken(1);
  AddKey(1, "key");
  RestartProvider();
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(Table()->OpenKey(Provider(), &key, QZR_W("key"), 2, NCRYPT_SILENT_FLAG),
            ERROR_SUCCESS);
  const CKspKey& object = KeyObject(key);
  EXPECT_EQ(object.GetName(), WString(QZR_W("key")));
  EXPECT_EQ(object.GetLegacyKeySpec(), 2u);
  EXPECT_EQ(object.GetFlags(), static_cast<DWORD>(NCRYPT_SILENT_FLAG));
  EXPECT_TRUE(object.IsFinalized());
  EXPECT_EQ(CountCalls("C_Login"), 0u);
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
  // The same value again must be refused as a handle, not followed as a pointer to an object.
  EXPECT_EQ(FreeKey(key), NTE_INVALID_HANDLE);
  // The key pair stays on its token.
  EXPECT_TRUE(Listed(1, QZR_W("key")));
  EXPECT_EQ(CountCalls("C_Logout"), 0u);
  EXPECT_EQ(CountCalls("C_CloseSession"), 0u);
}

}  // namespace
