/*
 * Checks how the provider's library object loads, initialises, searches and releases the token
 * module, largely by reading the call log the software token keeps. A test sets up slots and keys,
 * restarts the provider so that it starts afresh on them, and clears the log where exact calls
 * matter. The module is loaded on first use and not by the restart, so its start-up calls still
 * appear in a log cleared in between. Unloading happens in DetachProvider, so checks on it have to
 * come afterwards.
 */
#include "cryptoki/check_ck_rv.h"
#include "cryptoki/cryptoki_library.h"

#include <cstring>

#include "cryptoki/cryptoki_session.h"
#include "cryptoki/cryptoki_token.h"
#include "platform/posix/testing.h"
#include "soft_token_fixture.h"

namespace {

class CryptokiLibraryTest : public SoftTokenTest {
 protected:
  // Logs the user in on the provider's own session, as a login would, so that unload
  // has a logout to make.
  void LogInProviderSession(CK_SLOT_ID slot) {
    // The provider's session handle is taken from the log, where the latest C_OpenSession is its
    // own. The login then goes straight to the module, so the provider does not know of it until
    // EnsureSession asks.
    const std::vector<QZR_LOG_ENTRY> opened = Calls("C_OpenSession");
    ASSERT_FALSE(opened.empty());
    CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
    ASSERT_EQ(Module()->C_Login(opened.back().session, CKU_USER, pin, sizeof pin), CKR_OK);
    // The session learns its state from the module when it is next made sure of.
    ASSERT_EQ(CCryptokiLibrary::Instance()->FindToken(slot)->EnsureSession(), CKR_OK);
    ASSERT_TRUE(CCryptokiLibrary::Instance()->FindToken(slot)->GetSession()->IsLoggedIn());
  }
};

// The software token holds a usable key here, so a provider that fell back to it would succeed and
// leave calls in its log.
TEST_F(CryptokiLibraryTest, AModuleThatDoesNotExistIsNeverCalled) {
  AddToken(1);
  ImportKey(1, KeyImport());
  ConfigureModule(QZR_W("qzr-no-such-module.dll"));
  RestartProvider();
  ASSERT_EQ(Control().ClearLog(), CKR_OK);

  NCRYPT_KEY_HANDLE key = 0;
  EXPECT_EQ(OpenKey(QZR_W("key"), &key), NTE_BAD_KEYSET);
  CCryptokiLibrary* library = CCryptokiLibrary::Instance();
  EXPECT_FALSE(library->IsLoaded());
  EXPECT_EQ(library->GetFunctionList(), nullptr);
  EXPECT_TRUE(library->ListTokens(false).empty());
  EXPECT_EQ(library->RefreshPresentTokens(), CKR_CRYPTOKI_NOT_INITIALIZED);
  CK_SLOT_ID slot = 0;
  // The silent flag matters: without it, a selection that finds no token asks the user with a
  // message box.
  EXPECT_EQ(TranslateTokenResult(library->SelectToken(NCRYPT_SILENT_FLAG, &slot)),
            static_cast<uint32_t>(NTE_SILENT_CONTEXT));
  DetachProvider();
  // Counted after the detach, so that calls made while unloading would show as well.
  EXPECT_EQ(Control().GetLogCount(), 0u);
}

TEST_F(CryptokiLibraryTest, AModuleWithoutTheFunctionListExportIsNotLoaded) {
  AddToken(1);
  // The PIN-dialog library is a module of ours without "C_GetFunctionList".
  ConfigureModule(QZR_W("qzrdlgs1.dll"));
  RestartProvider();
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  CCryptokiLibrary* library = CCryptokiLibrary::Instance();
  // Instance() makes the library object try the configured module, so the failed load has already
  // happened when IsLoaded answers.
  EXPECT_FALSE(library->IsLoaded());
  EXPECT_TRUE(library->ListTokens(false).empty());
  DetachProvider();
  EXPECT_EQ(Control().GetLogCount(), 0u);
}

TEST_F(CryptokiLibraryTest, AFailedInitializeLeavesTheLibraryNotLoadedAndUnfinalized) {
  for (CK_RV refusal : {CKR_GENERAL_ERROR, CKR_CRYPTOKI_ALREADY_INITIALIZED}) {
    SCOPED_TRACE(refusal);
    // Empties the module between the rounds, so that slot 1 and the key can be made again and the
    // refusal set for the round before is gone.
    ASSERT_EQ(Control().Reset(), CKR_OK);
    AddToken(1);
    ImportKey(1, KeyImport());
    ASSERT_EQ(Control().SetInitializeResult(refusal), CKR_OK);
    RestartProvider();
    ASSERT_EQ(Control().ClearLog(), CKR_OK);

    NCRYPT_KEY_HANDLE key = 0;
    // A failed start reaches the caller as a missing key set and not as the module's own error,
    // the same answer as for a module that does not exist.
    EXPECT_EQ(OpenKey(QZR_W("key"), &key), NTE_BAD_KEYSET);
    EXPECT_FALSE(CCryptokiLibrary::Instance()->IsLoaded());
    DetachProvider();
    // The function list, the refused C_Initialize, and nothing else.
    const std::vector<QZR_LOG_ENTRY> log = Log();
    // Exactly two entries also rules out a C_Finalize: an initialisation that was refused is not
    // the provider's to undo.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_STREQ(log[0].function, "C_GetFunctionList");
    EXPECT_STREQ(log[1].function, "C_Initialize");
    // The detach above ended the provider for this round; the next one needs it attached again.
    AttachProvider();
  }
}

TEST_F(CryptokiLibraryTest, AModuleInitialisedByAnotherComponentIsLeftToIt) {
  AddToken(1);
  CK_C_INITIALIZE_ARGS args = {};
  args.flags = CKF_OS_LOCKING_OK;
  // The test plays the other component. The provider's own C_Initialize is then answered with
  // CKR_CRYPTOKI_ALREADY_INITIALIZED, which it has to treat as a failure to load and not as
  // permission to share.
  ASSERT_EQ(Module()->C_Initialize(&args), CKR_OK);
  RestartProvider();
  EXPECT_FALSE(CCryptokiLibrary::Instance()->IsLoaded());
  DetachProvider();
  EXPECT_EQ(CountCalls("C_Finalize"), 0u);
  // Still initialised for its owner.
  CK_ULONG count = 0;
  // A finalized module would answer CKR_CRYPTOKI_NOT_INITIALIZED here, so CKR_OK shows that the
  // owner's initialisation survived the provider.
  EXPECT_EQ(Module()->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
  EXPECT_EQ(Module()->C_Finalize(nullptr), CKR_OK);
}

// Follows one key from opening to unload and compares the log with the expected sequence. Each
// search in the log starts at the index of an earlier find, so a match also proves the order of
// the two calls.
TEST_F(CryptokiLibraryTest, StartAndUnloadMakeTheirCallsInOrder) {
  AddToken(1);
  ImportKey(1, KeyImport());
  RestartProvider();
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(OpenKey(QZR_W("key"), &key), ERROR_SUCCESS);
  // Without a login there would be no C_Logout for the unload part below to find.
  LogInProviderSession(1);
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
  DetachProvider();

  const std::vector<QZR_LOG_ENTRY> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_STREQ(log[0].function, "C_GetFunctionList");
  EXPECT_STREQ(log[1].function, "C_Initialize");
  // This flag without mutex callbacks tells the module to do its own locking with the system's
  // primitives, which it needs when several threads call it.
  EXPECT_EQ(log[1].flags, CKF_OS_LOCKING_OK);
  EXPECT_EQ(log[1].mutexCallbacks, 0u);

  const size_t sessionInfo = IndexOf("C_GetSessionInfo");
  const size_t openSession = IndexOf("C_OpenSession");
  ASSERT_NE(sessionInfo, std::string::npos);
  ASSERT_NE(openSession, std::string::npos);
  // A new session object first asks about handle 0, which the module refuses.
  EXPECT_LT(sessionInfo, openSession);
  EXPECT_EQ(log[sessionInfo].session, 0u);
  EXPECT_EQ(log[openSession].flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);
  EXPECT_EQ(log[openSession].slotID, 1u);

  // Starting at openSession skips anything logged before the session existed.
  const size_t search = IndexOf("C_FindObjectsInit", openSession);
  ASSERT_NE(search, std::string::npos);
  const QZR_LOG_ENTRY& init = log[search];
  ASSERT_EQ(init.attributeCount, 3u);
  const CK_ATTRIBUTE_TYPE expectedTypes[] = {CKA_CLASS, CKA_PRIVATE, CKA_LISTED_KEY};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(init.attributes[i].type, expectedTypes[i]);
  CK_OBJECT_CLASS privateKeyClass = 0;
  // The length is checked before the copy, so that memcpy fills the variable exactly and reads no
  // more than was logged.
  ASSERT_EQ(init.attributes[0].valueLen, sizeof privateKeyClass);
  std::memcpy(&privateKeyClass, init.attributes[0].value, sizeof privateKeyClass);
  EXPECT_EQ(privateKeyClass, CKO_PRIVATE_KEY);
  for (int i = 1; i < 3; ++i) {
    ASSERT_EQ(init.attributes[i].valueLen, 1u);
    EXPECT_EQ(init.attributes[i].value[0], CK_TRUE);
  }
  const size_t find = IndexOf("C_FindObjects", search);
  ASSERT_NE(find, std::string::npos);
  // The provider asks for up to 128 handles in one call; changing its batch size means changing
  // this number.
  EXPECT_EQ(log[find].countIn, 128u);
  // A session can have only one search active, so one left unfinished would make the next
  // C_FindObjectsInit on it fail.
  EXPECT_NE(IndexOf("C_FindObjectsFinal", find), std::string::npos);

  // Unload: logout and close of the open session, then finalize, last.
  const size_t logout = IndexOf("C_Logout", find);
  const size_t close = IndexOf("C_CloseSession", find);
  const size_t finalize = IndexOf("C_Finalize");
  ASSERT_NE(logout, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  // The search for C_Finalize began at the start of the log, so finding the first one in the last
  // place shows that there is just one and that nothing follows it.
  ASSERT_EQ(finalize, log.size() - 1);
  EXPECT_LT(logout, close);
  EXPECT_LT(close, finalize);
}

TEST_F(CryptokiLibraryTest, UnloadReleasesTheModule) {
  AddToken(1);
  RestartProvider();
  ASSERT_TRUE(CCryptokiLibrary::Instance()->IsLoaded());
  // Gives up the test's own hold on the module. The provider's is then the last one, and the
  // detach has to release it for the module to leave memory.
  DropModule();
  DetachProvider();
  // Held by nobody any more: loaded again, the module starts empty.
  TakeModule();
  // A module that had stayed loaded would still have the earlier calls in its log.
  const std::vector<QZR_LOG_ENTRY> log = Log();
  ASSERT_EQ(log.size(), 1u) << "only the test's own C_GetFunctionList";
  EXPECT_STREQ(log[0].function, "C_GetFunctionList");
  CK_C_INITIALIZE_ARGS args = {};
  args.flags = CKF_OS_LOCKING_OK;
  ASSERT_EQ(Module()->C_Initialize(&args), CKR_OK);
  // Starts at a value that is not the expected one, so a call that left it unwritten would be
  // noticed. The slot made by AddToken went with the unloaded module, hence 0.
  CK_ULONG count = 7;
  ASSERT_EQ(Module()->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(Module()->C_Finalize(nullptr), CKR_OK);
}

TEST_F(CryptokiLibraryTest, AModuleThatRefusedToInitializeIsStillReleased) {
  AddToken(1);
  // The module initialises itself and then answers the refusal, so only an unload
  // makes it answer C_Initialize normally again.
  ASSERT_EQ(Control().SetInitializeResult(CKR_CRYPTOKI_ALREADY_INITIALIZED), CKR_OK);
  RestartProvider();
  // Asking for the instance makes the provider load the module and meet the refusal while the test
  // still holds the module too.
  ASSERT_FALSE(CCryptokiLibrary::Instance()->IsLoaded());
  DropModule();
  DetachProvider();
  TakeModule();
  CK_C_INITIALIZE_ARGS args = {};
  args.flags = CKF_OS_LOCKING_OK;
  // CKR_OK shows that the module was really unloaded: one still in memory would keep giving the
  // scripted refusal.
  EXPECT_EQ(Module()->C_Initialize(&args), CKR_OK);
  ASSERT_EQ(Module()->C_Finalize(nullptr), CKR_OK);
}

TEST_F(CryptokiLibraryTest, TokensAreListedInSlotOrder) {
  // The slots are made out of order, and slot 2 gets no token, so neither the sorting nor the
  // filter for present tokens can pass by chance.
  AddToken(3);
  AddSlot(2);
  AddToken(1);
  RestartProvider();
  CCryptokiLibrary* library = CCryptokiLibrary::Instance();
  EXPECT_EQ(library->ListTokens(false), (std::vector<CK_SLOT_ID>{1, 2, 3}));
  EXPECT_EQ(library->ListTokens(true), (std::vector<CK_SLOT_ID>{1, 3}));
  EXPECT_EQ(library->FindToken(4), nullptr);
  // Refreshing a slot the module does not have counts as success, but it must not create an entry
  // for it.
  EXPECT_EQ(library->RefreshToken(4, true), CKR_OK);
  EXPECT_EQ(library->FindToken(4), nullptr) << "the refresh made no token object";
}

TEST_F(CryptokiLibraryTest, SelectTokenTakesTheLowestPresentSlotWithoutAsking) {
  AddToken(3);
  AddToken(1);
  RestartProvider();
  const bool scripted = qzr_testing::MessageBoxCanBeScripted();
  // Cancel is scripted so that a box shown by mistake would make the selection fail instead of
  // waiting for a user.
  if (scripted) qzr_testing::ScriptMessageBox({IDCANCEL});
  // With a token present the silent flag must make no difference: both runs take slot 1, although
  // slot 3 was added first.
  for (DWORD flags : std::initializer_list<DWORD>{0, NCRYPT_SILENT_FLAG}) {
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(CCryptokiLibrary::Instance()->SelectToken(flags, &slot), CKR_OK);
    EXPECT_EQ(slot, 1u);
  }
  if (scripted) {
    EXPECT_TRUE(qzr_testing::ShownMessageBoxes().empty());
    qzr_testing::ResetMessageBox();
  }
}

TEST_F(CryptokiLibraryTest, SelectTokenWithoutTokenIsSilentOrAsks) {
  AddSlot(1);
  RestartProvider();
  CCryptokiLibrary* library = CCryptokiLibrary::Instance();
  // A marker value: the check below shows that a failed selection leaves the caller's slot
  // untouched.
  CK_SLOT_ID slot = 77;
  EXPECT_EQ(TranslateTokenResult(library->SelectToken(NCRYPT_SILENT_FLAG, &slot)),
            static_cast<uint32_t>(NTE_SILENT_CONTEXT));
  EXPECT_EQ(slot, 77u);
  // The silent half above runs everywhere; only the part that needs scripted answers is skipped.
  if (!qzr_testing::MessageBoxCanBeScripted()) {
    GTEST_SKIP() << "MessageBoxW cannot be scripted here";
  }
  // OK asks again; Cancel, or a box that could not be shown, gives up.
  struct Case {
    std::vector<int> answers;
    size_t boxes;
  };
  // Each OK leads to one more box while the slot stays empty: OK, OK, Cancel makes three. An
  // answer of 0 is MessageBoxW's own failure result and ends the loop like Cancel, so OK, 0 makes
  // two.
  const Case cases[] = {{{IDCANCEL}, 1}, {{IDOK, IDOK, IDCANCEL}, 3}, {{0}, 1}, {{IDOK, 0}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boxes);
    qzr_testing::ScriptMessageBox(c.answers);
    EXPECT_EQ(library->SelectToken(0, &slot), CKR_FUNCTION_CANCELED);
    const std::vector<qzr_testing::ShownMessageBox> shown = qzr_testing::ShownMessageBoxes();
    ASSERT_EQ(shown.size(), c.boxes);
    for (const qzr_testing::ShownMessageBox& box : shown) {
      EXPECT_EQ(box.owner, nullptr);
      EXPECT_EQ(box.text, WString(QZR_W("Please insert a token")));
      EXPECT_EQ(box.caption, WString(QZR_W("Korvane KSP")));
      EXPECT_EQ(box.type, 0x41u);
    }
  }
  qzr_testing::ResetMessageBox();
}

TEST_F(CryptokiLibraryTest, ATokenInsertedLaterIsSelectedOnceTheMonitorHasSeenIt) {
  AddSlot(2);
  RestartProvider();
  CK_SLOT_ID slot = 0;
  // Selecting before the token exists shows that the later success comes from noticing the
  // insertion and not from the start-up listing.
  EXPECT_EQ(
      TranslateTokenResult(CCryptokiLibrary::Instance()->SelectToken(NCRYPT_SILENT_FLAG, &slot)),
      static_cast<uint32_t>(NTE_SILENT_CONTEXT));
  InitToken(2);
  // The insertion is noticed in the background, so the test polls the list; selecting straight
  // after InitToken could still find no token.
  ASSERT_TRUE(WaitUntil([] { return !CCryptokiLibrary::Instance()->ListTokens(true).empty(); }));
  EXPECT_EQ(CCryptokiLibrary::Instance()->SelectToken(NCRYPT_SILENT_FLAG, &slot), CKR_OK);
  EXPECT_EQ(slot, 2u);
}

}  // namespace
