/*
 * Drives the library's slot monitor by inserting and removing software tokens, then checks both
 * what the library lists and what the module's call log recorded. The monitor works in the
 * background, so the tests wait for a state to appear before asserting on it, and clear the log
 * where only later calls should count. The cases cover insertion and removal, the order of polls
 * and refreshes, a module without slot events, a failed refresh, and stopping the monitor during
 * its first pass or while it polls.
 */
#include "cryptoki/cryptoki_slot_monitor.h"

#include <cstring>

#include "cryptoki/cryptoki_key_pair.h"
#include "cryptoki/cryptoki_library.h"
#include "cryptoki/cryptoki_session.h"
#include "cryptoki/cryptoki_token.h"
#include "soft_token_fixture.h"

namespace {

// The monitor's slot events come from the software token: taking its token out and
// putting it back raises them as a reader would.
class SlotMonitorTest : public SoftTokenTest {
 protected:
  // A token with one key in the slot, taken out before the provider starts.
  void PrepareRemovedToken(CK_SLOT_ID slot, const char* keyName) {
    AddToken(slot);
    KeyImport keyImport;
    keyImport.containerName = keyName;
    // The key has to go in while the token is still present, so the removal comes last.
    ImportKey(slot, keyImport);
    ASSERT_EQ(Control().RemoveToken(slot), CKR_OK);
  }

  // False both for a slot without a token object and for a token without the key, so it can be
  // polled from the start.
  static bool Listed(CK_SLOT_ID slot, const WCHAR* name) {
    // The first pass of the lookup only: no refresh of the test's own.
    CCryptokiToken* token = CCryptokiLibrary::Instance()->FindToken(slot);
    return token != nullptr && token->HasKey(name);
  }

  std::vector<QZR_LOG_ENTRY> Events() const {
    std::vector<QZR_LOG_ENTRY> events;
    // Polls that found nothing are logged too; only those answered with CKR_OK carried an event,
    // and they stay in log order.
    for (const QZR_LOG_ENTRY& entry : Calls("C_WaitForSlotEvent")) {
      if (entry.result == CKR_OK) events.push_back(entry);
    }
    return events;
  }
};

TEST_F(SlotMonitorTest, AnInsertedTokenIsListedAndARemovedOneForgotten) {
  PrepareRemovedToken(1, "key");
  RestartProvider();
  NCRYPT_KEY_HANDLE key = 0;
  EXPECT_EQ(OpenKey(QZR_W("key"), &key), NTE_BAD_KEYSET);

  ASSERT_EQ(Control().InsertToken(1), CKR_OK);
  // Waiting on the list before opening the key matters: a lookup that misses forces a refresh of
  // its own, which would hide a monitor that did nothing.
  ASSERT_TRUE(WaitUntil([] { return Listed(1, QZR_W("key")); }));
  ASSERT_EQ(OpenKey(QZR_W("key"), &key), ERROR_SUCCESS);

  CCryptokiToken* token = CCryptokiLibrary::Instance()->FindToken(1);
  const std::shared_ptr<CCryptokiSession> session = token->GetSession();
  CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
  // This login goes straight to the module, so the session object learns of it only when
  // EnsureSession reads the state again.
  ASSERT_EQ(Module()->C_Login(session->GetHandle(), CKU_USER, pin, sizeof pin), CKR_OK);
  ASSERT_EQ(token->EnsureSession(), CKR_OK);
  ASSERT_TRUE(session->IsLoggedIn());
  // The module of a removed token refuses both; the keys go all the same.
  ASSERT_EQ(Control().FailCall("C_Logout", 0, CKR_DEVICE_REMOVED), CKR_OK);
  ASSERT_EQ(Control().FailCall("C_CloseSession", 0, CKR_DEVICE_REMOVED), CKR_OK);
  // Cleared before the removal so that the counts of one below cover only the calls it causes.
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  ASSERT_EQ(Control().RemoveToken(1), CKR_OK);
  ASSERT_TRUE(WaitUntil([] { return CCryptokiLibrary::Instance()->ListTokens(true).empty(); }));

  EXPECT_FALSE(Listed(1, QZR_W("key")));
  EXPECT_EQ(token->GetSession(), nullptr);
  EXPECT_EQ(CountCalls("C_Logout"), 1u);
  EXPECT_EQ(CountCalls("C_CloseSession"), 1u);
  EXPECT_FALSE(token->GetKeyPair(QZR_W("key")));
  // A key handle opened before the removal can still be freed afterwards.
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
}

TEST_F(SlotMonitorTest, EventsOfTwoSlotsAreTakenOnePollApart) {
  PrepareRemovedToken(1, "one");
  PrepareRemovedToken(2, "two");
  RestartProvider();
  ASSERT_TRUE(CCryptokiLibrary::Instance()->ListTokens(true).empty());
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  ASSERT_EQ(Control().InsertToken(1), CKR_OK);
  ASSERT_EQ(Control().InsertToken(2), CKR_OK);
  ASSERT_TRUE(WaitUntil([] { return Listed(1, QZR_W("one")) && Listed(2, QZR_W("two")); }));

  const std::vector<QZR_LOG_ENTRY> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].slotID, 1u);
  EXPECT_EQ(events[1].slotID, 2u);
  // One event a pass: slot 1 is refreshed before the module is polled again.
  size_t firstEvent = IndexOf("C_WaitForSlotEvent");
  // Steps over the polls that brought no event. If polls one and two found nothing and the third
  // returned CKR_OK, it stops at the third; npos is tested first so that the log is never indexed
  // with it.
  while (firstEvent != std::string::npos && Log()[firstEvent].result != CKR_OK) {
    firstEvent = IndexOf("C_WaitForSlotEvent", firstEvent + 1);
  }
  ASSERT_NE(firstEvent, std::string::npos);
  const size_t refresh = IndexOf("C_GetSlotInfo", firstEvent);
  // Starts one entry later, or the search would find the event's own poll again.
  const size_t nextPoll = IndexOf("C_WaitForSlotEvent", firstEvent + 1);
  ASSERT_NE(refresh, std::string::npos);
  ASSERT_NE(nextPoll, std::string::npos);
  EXPECT_EQ(Log()[refresh].slotID, 1u);
  EXPECT_LT(refresh, nextPoll);
  for (const QZR_LOG_ENTRY& poll : Calls("C_WaitForSlotEvent")) {
    EXPECT_EQ(poll.flags, CKF_DONT_BLOCK);
    EXPECT_EQ(poll.nullArguments, 2u) << "a slot variable, and no reserved pointer";
  }
}

TEST_F(SlotMonitorTest, WithoutSlotEventsTheFirstPassIsAllThereIs) {
  AddToken(1);
  KeyImport keyImport;
  ImportKey(1, keyImport);
  PrepareRemovedToken(2, "later");
  // Set before the restart so that the monitor's very first poll is refused.
  ASSERT_EQ(Control().SetSlotEventsSupported(CK_FALSE), CKR_OK);
  RestartProvider();
  ASSERT_EQ(CCryptokiLibrary::Instance()->ListTokens(true), std::vector<CK_SLOT_ID>{1});
  ASSERT_TRUE(WaitUntil([this] { return CountCalls("C_WaitForSlotEvent") == 1; }));
  EXPECT_EQ(Calls("C_WaitForSlotEvent")[0].result, CKR_FUNCTION_NOT_SUPPORTED);

  ASSERT_EQ(Control().InsertToken(2), CKR_OK);
  // Three intervals leave a monitor that was still running time to poll again, which would raise
  // the count above one.
  Sleep(3 * CCryptokiSlotMonitor::kPollInterval);
  EXPECT_EQ(CountCalls("C_WaitForSlotEvent"), 1u) << "the monitor has ended";
  EXPECT_EQ(CCryptokiLibrary::Instance()->ListTokens(true), std::vector<CK_SLOT_ID>{1});
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(OpenKey(QZR_W("key"), &key), ERROR_SUCCESS);
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
}

// A refresh can fail for a moment only (the token pulled again while it was read): the
// monitor goes on following the slots.
TEST_F(SlotMonitorTest, AFailedRefreshLeavesTheMonitorPolling) {
  PrepareRemovedToken(1, "one");
  PrepareRemovedToken(2, "two");
  RestartProvider();
  ASSERT_TRUE(CCryptokiLibrary::Instance()->ListTokens(true).empty());
  // Only the first C_OpenSession fails, so the one for slot 2 can succeed.
  ASSERT_EQ(Control().FailCall("C_OpenSession", 1, CKR_DEVICE_ERROR), CKR_OK);
  ASSERT_EQ(Control().InsertToken(1), CKR_OK);
  // Slot 2 must wait until the failure has been used up on slot 1; otherwise it could hit the
  // wrong token.
  ASSERT_TRUE(WaitUntil([this] { return CountCalls("C_OpenSession") == 1; }));
  EXPECT_FALSE(Listed(1, QZR_W("one")));
  ASSERT_EQ(Control().InsertToken(2), CKR_OK);
  EXPECT_TRUE(WaitUntil([] { return Listed(2, QZR_W("two")); }));
  // The token whose refresh failed counts as present, without a session that is open,
  // and comes back whole when it is seen again.
  EXPECT_EQ(CCryptokiLibrary::Instance()->ListTokens(true), (std::vector<CK_SLOT_ID>{1, 2}));
  ASSERT_EQ(Control().RemoveToken(1), CKR_OK);
  ASSERT_EQ(Control().InsertToken(1), CKR_OK);
  EXPECT_TRUE(WaitUntil([] { return Listed(1, QZR_W("one")); }));
}

TEST_F(SlotMonitorTest, AStopDuringTheFirstPassEndsTheMonitorBeforeItPolls) {
  AddToken(1);
  KeyImport keyImport;
  ImportKey(1, keyImport);
  RestartProvider();
  CCryptokiLibrary::Instance();
  DetachProvider();
  EXPECT_EQ(CountCalls("C_WaitForSlotEvent"), 0u);
  // With one key on the token, a full pass makes three searches: the private keys, then that key's
  // public key and its certificate.
  EXPECT_EQ(CountCalls("C_FindObjectsInit"), 3u) << "the pass is completed";
  AttachProvider();
}

TEST_F(SlotMonitorTest, NothingCallsTheModuleAfterUnload) {
  AddToken(1);
  RestartProvider();
  ASSERT_EQ(CCryptokiLibrary::Instance()->ListTokens(true), std::vector<CK_SLOT_ID>{1});
  // A second poll shows that the monitor is past its first pass and repeating, so the detach has
  // to stop a running loop.
  ASSERT_TRUE(WaitUntil([this] { return CountCalls("C_WaitForSlotEvent") >= 2; }));
  DetachProvider();
  const size_t calls = Control().GetLogCount();
  // Also guards the next line, since back() on an empty log is undefined.
  ASSERT_GT(calls, 0u);
  EXPECT_STREQ(Log().back().function, "C_Finalize");
  Sleep(2 * CCryptokiSlotMonitor::kPollInterval);
  EXPECT_EQ(Control().GetLogCount(), calls);
  // Undoes the detach above before the fixture's own cleanup runs.
  AttachProvider();
}

}  // namespace
