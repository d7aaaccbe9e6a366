// The control interface's failure injection, delays, holds and call log.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sys/event.h"

#include "tests/softtoken/token_fixture.h"

namespace qzr::softtoken::testing {
namespace {

// The base fixture is built with this slot, and the calls that take a slot rather than a session
// use it too, so both reach the same token.
constexpr CK_SLOT_ID kSlot = 6;

// Each test starts with session_ and key_ provided by the base fixture and with an empty call log,
// so that log indices and counts begin at the test's own first call.
class ControlTest : public KeySessionTest {
 protected:
  ControlTest() : KeySessionTest(kSlot) {}
  // The log is cleared after the base set-up, not before it, because that set-up makes token calls
  // of its own. LogRecordsKeyArgumentsButThePinOnlyWhenAsked depends on this when it expects no
  // C_OpenSession entry.
  void SetUp() override {
    KeySessionTest::SetUp();
    ASSERT_EQ(control()->ClearLog(), CKR_OK);
  }
};

// The count starts at one when the rule is set, and firing uses the rule up. With nth 2, the three
// calls answer CKR_OK, the planned error, then CKR_OK again.
TEST_F(ControlTest, FailureOnTheNthCallOnly) {
  ASSERT_EQ(control()->FailCall("C_GetSessionInfo", 2, CKR_DEVICE_ERROR), CKR_OK);
  CK_SESSION_INFO info;
  EXPECT_EQ(p11()->C_GetSessionInfo(session_, &info), CKR_OK);
  EXPECT_EQ(p11()->C_GetSessionInfo(session_, &info), CKR_DEVICE_ERROR);
  EXPECT_EQ(p11()->C_GetSessionInfo(session_, &info), CKR_OK);
}

TEST_F(ControlTest, AnyFunctionCountsTheCallsOfAllFunctionsTogether) {
  ASSERT_EQ(control()->FailCall("*", 3, CKR_DEVICE_REMOVED), CKR_OK);
  // A rule counts as pending from the moment it is set until its nth call arrives.
  EXPECT_EQ(control()->GetPendingFailureCount(), 1u);
  CK_SESSION_INFO session;
  CK_TOKEN_INFO token;
  CK_SLOT_ID slot = 0;
  EXPECT_EQ(p11()->C_GetSessionInfo(session_, &session), CKR_OK);
  EXPECT_EQ(p11()->C_GetTokenInfo(kSlot, &token), CKR_OK);
  // A monitor's poll is not one of the counted calls, or it would be the third.
  EXPECT_NE(p11()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_DEVICE_REMOVED);
  // Still pending after the poll, so the poll neither fired the rule nor used it up.
  EXPECT_EQ(control()->GetPendingFailureCount(), 1u);
  // The third counted call: C_GetSessionInfo was the first and C_GetTokenInfo the second, with the
  // poll left out.
  EXPECT_EQ(p11()->C_GetTokenInfo(kSlot, &token), CKR_DEVICE_REMOVED);
  EXPECT_EQ(control()->GetPendingFailureCount(), 0u);
  EXPECT_EQ(p11()->C_GetSessionInfo(session_, &session), CKR_OK);
  EXPECT_EQ(p11()->C_GetTokenInfo(kSlot, &token), CKR_OK);
}

TEST_F(ControlTest, AnyFunctionOnEveryCallAndBesideANamedRule) {
  // Each rule counts for itself: the named one sees only its function's calls.
  ASSERT_EQ(control()->FailCall("C_GetTokenInfo", 2, CKR_DEVICE_ERROR), CKR_OK);
  // Both rules are armed before any call is made, so their counts run side by side over the four
  // calls below.
  ASSERT_EQ(control()->FailCall("*", 4, CKR_HOST_MEMORY), CKR_OK);
  CK_SESSION_INFO session;
  CK_TOKEN_INFO token;
  EXPECT_EQ(p11()->C_GetSessionInfo(session_, &session), CKR_OK);
  EXPECT_EQ(p11()->C_GetTokenInfo(kSlot, &token), CKR_OK);
  EXPECT_EQ(p11()->C_GetTokenInfo(kSlot, &token), CKR_DEVICE_ERROR);
  EXPECT_EQ(control()->GetPendingFailureCount(), 1u);
  // The fourth call for the "*" rule. The call that the named rule failed was its third, so a call
  // that fails as planned still counts for the other rule.
  EXPECT_EQ(p11()->C_GetSessionInfo(session_, &session), CKR_HOST_MEMORY);
  EXPECT_EQ(control()->GetPendingFailureCount(), 0u);

  // An nth of 0 means each call from now on, not a call number.
  ASSERT_EQ(control()->FailCall("*", 0, CKR_DEVICE_ERROR), CKR_OK);
  // A rule for every call is never pending: it has no call to wait for.
  EXPECT_EQ(control()->GetPendingFailureCount(), 0u);
  EXPECT_EQ(p11()->C_GetSessionInfo(session_, &session), CKR_DEVICE_ERROR);
  EXPECT_EQ(p11()->C_GetTokenInfo(kSlot, &token), CKR_DEVICE_ERROR);
  // Firing does not use up an every-call rule, so it has to be cleared before a call can succeed
  // again.
  ASSERT_EQ(control()->ClearFailures(), CKR_OK);
  EXPECT_EQ(p11()->C_GetTokenInfo(kSlot, &token), CKR_OK);
}

// The injected code decides what becomes of the active operation, just as a real failure would.
// The state cannot be read directly, so the next call shows it: a C_Sign that completes proves the
// operation survived, and an init that answers CKR_OK proves it ended, since an init on an active
// one is refused.
TEST_F(ControlTest, PlannedFailuresEndWhatEveryFailureOfTheirFunctionEnds) {
  Login(session_);
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  Bytes data = ToBytes("hash");
  // 256 bytes is the full signature size of this key, so the CKR_BUFFER_TOO_SMALL below comes from
  // the rule and not from a real lack of room.
  Bytes output(256);
  CK_ULONG size = 256;
  // Short of room: the signing stays active and completes.
  ASSERT_EQ(p11()->C_SignInit(session_, &mechanism, key_.privateKey), CKR_OK);
  ASSERT_EQ(control()->FailCall("C_Sign", 1, CKR_BUFFER_TOO_SMALL), CKR_OK);
  EXPECT_EQ(p11()->C_Sign(session_, data.data(), 4, output.data(), &size), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(p11()->C_Sign(session_, data.data(), 4, output.data(), &size), CKR_OK);
  // Any other failure ends it: the next one starts.
  ASSERT_EQ(p11()->C_SignInit(session_, &mechanism, key_.privateKey), CKR_OK);
  ASSERT_EQ(control()->FailCall("C_Sign", 1, CKR_DEVICE_ERROR), CKR_OK);
  EXPECT_EQ(p11()->C_Sign(session_, data.data(), 4, output.data(), &size), CKR_DEVICE_ERROR);
  EXPECT_EQ(p11()->C_SignInit(session_, &mechanism, key_.privateKey), CKR_OK);

  // Any input: the failed call looks at none of it.
  Bytes ciphertext(256, 1);
  // The signing started just above is still active. Decryption is tracked apart from it, so this
  // init is accepted.
  ASSERT_EQ(p11()->C_DecryptInit(session_, &mechanism, key_.privateKey), CKR_OK);
  ASSERT_EQ(control()->FailCall("C_Decrypt", 1, CKR_DEVICE_REMOVED), CKR_OK);
  // The size is both input and output. It is set again so that the capacity passed here does not
  // depend on what the C_Sign calls left in it.
  size = 256;
  EXPECT_EQ(p11()->C_Decrypt(session_, ciphertext.data(), 256, output.data(), &size),
            CKR_DEVICE_REMOVED);
  EXPECT_EQ(p11()->C_DecryptInit(session_, &mechanism, key_.privateKey), CKR_OK);

  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE search = {CKA_CLASS, &privateClass, sizeof privateClass};
  ASSERT_EQ(p11()->C_FindObjectsInit(session_, &search, 1), CKR_OK);
  ASSERT_EQ(control()->FailCall("C_FindObjectsFinal", 1, CKR_HOST_MEMORY), CKR_OK);
  EXPECT_EQ(p11()->C_FindObjectsFinal(session_), CKR_HOST_MEMORY);
  // A new search can start only if the failed C_FindObjectsFinal ended the first one all the same.
  EXPECT_EQ(p11()->C_FindObjectsInit(session_, &search, 1), CKR_OK);
  EXPECT_EQ(p11()->C_FindObjectsFinal(session_), CKR_OK);
}

// Shows that a planned failure is answered before the function does its work: three calls with the
// right PIN leave the session logged out.
TEST_F(ControlTest, FailureOnEveryCallDoesNoWorkUntilCleared) {
  ASSERT_EQ(control()->FailCall("C_Login", 0, CKR_FUNCTION_CANCELED), CKR_OK);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p11()->C_Login(session_, CKU_USER,
                             reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kUserPin)), 6),
              CKR_FUNCTION_CANCELED);
  }
  CK_SESSION_INFO info;
  ASSERT_EQ(p11()->C_GetSessionInfo(session_, &info), CKR_OK);
  // Had one of the three calls taken effect, the state would be CKS_RW_USER_FUNCTIONS.
  EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
  ASSERT_EQ(control()->ClearFailures(), CKR_OK);
  Login(session_);
  // Failed calls are logged with the answer they gave.
  std::vector<LoggedCall> logins = Logged("C_Login");
  // Three planned failures plus the login that succeeded after ClearFailures.
  ASSERT_EQ(logins.size(), 4u);
  EXPECT_EQ(logins[0].entry.result, CKR_FUNCTION_CANCELED);
  EXPECT_EQ(logins[3].entry.result, CKR_OK);
}

TEST_F(ControlTest, LogRecordsKeyArgumentsButThePinOnlyWhenAsked) {
  Login(session_);
  std::vector<LoggedCall> logins = Logged("C_Login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].entry.session, session_);
  EXPECT_EQ(logins[0].entry.userType, CKU_USER);
  EXPECT_EQ(logins[0].entry.pinLen, 6u);
  // The pointer the caller passed is logged in either mode. The pin field, which would hold the
  // bytes, stays null until SetPinLogging turns it on.
  EXPECT_NE(logins[0].entry.pinArgument, nullptr);
  EXPECT_EQ(logins[0].entry.pin, nullptr);
  std::vector<LoggedCall> opens = Logged("C_OpenSession");
  EXPECT_TRUE(opens.empty());  // cleared in SetUp

  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  CK_BBOOL yes = CK_TRUE;
  Find(session_, {{CKA_CLASS, &privateClass, sizeof(privateClass)}, {CKA_PRIVATE, &yes, 1}});
  std::vector<LoggedCall> searches = Logged("C_FindObjectsInit");
  ASSERT_EQ(searches.size(), 1u);
  ASSERT_EQ(searches[0].attributes.size(), 2u);
  EXPECT_EQ(searches[0].attributes[0].type, CKA_CLASS);
  EXPECT_EQ(searches[0].attributes[0].valueLen, sizeof(CK_OBJECT_CLASS));
  // The values run parallel to the attributes: index 1 is CKA_PRIVATE, the second entry of the
  // search template.
  EXPECT_EQ(searches[0].values[1], Bytes{CK_TRUE});
  std::vector<LoggedCall> finds = Logged("C_FindObjects");
  ASSERT_EQ(finds.size(), 1u);
  // The Find helper asks for up to 64 handles at a time. One private key matches, so a single call
  // returns it and countOut is 1.
  EXPECT_EQ(finds[0].entry.countIn, 64u);
  EXPECT_EQ(finds[0].entry.countOut, 1u);
}

TEST_F(ControlTest, PinLoggingKeepsTheBytesGivenAndWhereTheyWereUntilReset) {
  ASSERT_EQ(control()->SetPinLogging(CK_TRUE), CKR_OK);
  CK_UTF8CHAR wrong[] = {'9', '8', '7', '6', '5', '4', '3'};
  EXPECT_EQ(p11()->C_Login(session_, CKU_USER, wrong, sizeof wrong), CKR_PIN_INCORRECT);
  // Same pointer with length 0: refused for its length, while the seven-byte PIN above was refused
  // for its content. Both calls must still be logged.
  EXPECT_EQ(p11()->C_Login(session_, CKU_USER, wrong, 0), CKR_PIN_LEN_RANGE);
  std::vector<LoggedCall> logins = Logged("C_Login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0].entry.pinArgument, static_cast<const void*>(wrong));
  ASSERT_NE(logins[0].entry.pin, nullptr);
  EXPECT_NE(logins[0].entry.pin, wrong) << "a copy, not the caller's storage";
  EXPECT_EQ(Bytes(logins[0].entry.pin, logins[0].entry.pin + logins[0].entry.pinLen),
            Bytes(wrong, wrong + sizeof wrong));
  // An empty PIN is still one that was given.
  EXPECT_NE(logins[1].entry.pin, nullptr);
  // Length 0 with a non-null pin means an empty PIN, while a null pin means that the bytes were
  // not recorded. A reader of the log has to test the pointer, not the length.
  EXPECT_EQ(logins[1].entry.pinLen, 0u);

  ASSERT_EQ(control()->Reset(), CKR_OK);
  // Reset also drops the token and the session, so the fixture is built again by hand before Login
  // can use session_.
  SetUp();
  Login(session_);
  logins = Logged("C_Login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].entry.pin, nullptr) << "Reset turns PIN logging off";
}

TEST_F(ControlTest, LogDecodesTheOaepParameterBlock) {
  Login(session_);
  Bytes label = ToBytes("lbl");
  // The label is passed with its length, 3, and the source field is 0 rather than
  // CKZ_DATA_SPECIFIED, so that the log can be checked for the value as given.
  CK_RSA_PKCS_OAEP_PARAMS params = {CKM_SHA256, CKG_MGF1_SHA1, 0, label.data(), 3};
  CK_MECHANISM mechanism = {CKM_RSA_PKCS_OAEP, &params, sizeof(params)};
  ASSERT_EQ(p11()->C_DecryptInit(session_, &mechanism, key_.privateKey), CKR_OK);
  std::vector<LoggedCall> inits = Logged("C_DecryptInit");
  ASSERT_EQ(inits.size(), 1u);
  const QZR_LOG_ENTRY& e = inits[0].entry;
  EXPECT_EQ(e.object, key_.privateKey);
  EXPECT_EQ(e.mechanism, CKM_RSA_PKCS_OAEP);
  EXPECT_EQ(e.mechanismParameterLen, sizeof(CK_RSA_PKCS_OAEP_PARAMS));
  // The oaep fields are read only once this flag is known to be set.
  ASSERT_TRUE(e.hasOaepParameters);
  EXPECT_EQ(e.oaep.hashAlg, CKM_SHA256);
  EXPECT_EQ(e.oaep.mgf, CKG_MGF1_SHA1);
  // Logged as the caller sent it, not changed to CKZ_DATA_SPECIFIED, which is 1.
  EXPECT_EQ(e.oaep.source, 0u);
  // An assertion rather than an expectation, because the memcmp below reads three bytes.
  ASSERT_EQ(e.oaep.ulSourceDataLen, 3u);
  EXPECT_EQ(std::memcmp(e.oaep.pSourceData, "lbl", 3), 0);
}

TEST_F(ControlTest, LogShowsLengthQueriesAndAttributeReads) {
  Login(session_);
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  Bytes data = ToBytes("hash");
  ASSERT_EQ(p11()->C_SignInit(session_, &mechanism, key_.privateKey), CKR_OK);
  CK_ULONG size = 0;
  // A null output buffer asks for the signature's length. It is a successful call, and it is
  // logged like any other.
  ASSERT_EQ(p11()->C_Sign(session_, data.data(), 4, nullptr, &size), CKR_OK);
  std::vector<LoggedCall> signs = Logged("C_Sign");
  ASSERT_EQ(signs.size(), 1u);
  // This is a bit mask and not a count: one pointer is null, the second of the call's pointers,
  // which gives 1 << 1 = 2.
  EXPECT_EQ(signs[0].entry.nullArguments, 2u);  // the signature pointer
  EXPECT_EQ(signs[0].entry.outputLenOut, 256u);
  ASSERT_EQ(signs[0].entry.dataLen, 4u);
  EXPECT_EQ(std::memcmp(signs[0].entry.data, "hash", 4), 0);

  ReadAttribute(session_, key_.privateKey, CKA_ID);
  std::vector<LoggedCall> reads = Logged("C_GetAttributeValue");
  // ReadAttribute makes two calls, the first with no buffer to learn the size and the second to
  // fetch the value.
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_FALSE(reads[0].attributes[0].valueGiven);
  // The length is the one the call answered, not the one passed in: "key-a" has 5 bytes.
  EXPECT_EQ(reads[0].attributes[0].valueLen, 5u);
  EXPECT_TRUE(reads[1].attributes[0].valueGiven);
  EXPECT_EQ(reads[1].values[0], ToBytes("key-a"));

  ASSERT_EQ(control()->ClearLog(), CKR_OK);
  EXPECT_EQ(control()->GetLogCount(), 0u);
  QZR_LOG_ENTRY entry;
  // With the log empty, index 0 is already past the end and is refused.
  EXPECT_EQ(control()->GetLogEntry(0, &entry), CKR_ARGUMENTS_BAD);
}

TEST_F(ControlTest, LogShowsInitializeArguments) {
  // The fixture has initialized the module already, and PKCS #11 refuses a second C_Initialize
  // until the module is finalized.
  ASSERT_EQ(p11()->C_Finalize(nullptr), CKR_OK);
  CK_C_INITIALIZE_ARGS args = {};
  args.flags = CKF_OS_LOCKING_OK;
  ASSERT_EQ(p11()->C_Initialize(&args), CKR_OK);
  std::vector<LoggedCall> inits = Logged("C_Initialize");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].entry.flags, CKF_OS_LOCKING_OK);
  // The zeroed structure has no mutex callbacks, so no bit is set. The structure itself was given,
  // so nullArguments is 0 as well.
  EXPECT_EQ(inits[0].entry.mutexCallbacks, 0u);
  EXPECT_EQ(inits[0].entry.nullArguments, 0u);
}

TEST_F(ControlTest, ResetForgetsEverything) {
  // Two kinds of rule are left behind. If the every-call rule survived Reset, C_GetSlotList would
  // fail below. The "*" rule waits for a fifth call that never comes, so the pending count is what
  // shows it is gone.
  ASSERT_EQ(control()->FailCall("C_GetSlotList", 0, CKR_GENERAL_ERROR), CKR_OK);
  ASSERT_EQ(control()->FailCall("*", 5, CKR_GENERAL_ERROR), CKR_OK);
  ASSERT_EQ(control()->Reset(), CKR_OK);
  EXPECT_EQ(control()->GetPendingFailureCount(), 0u);
  ASSERT_EQ(p11()->C_Initialize(nullptr), CKR_OK);
  // Starts at a value other than 0, so that the 0 expected below must have been written by the
  // call.
  CK_ULONG count = 5;
  ASSERT_EQ(p11()->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 0u);
  // C_Initialize and C_GetSlotList. Calls on the control interface itself are not logged.
  EXPECT_EQ(control()->GetLogCount(), 2u);
}

// A held call has done its work and is logged, but its caller waits for the answer until
// the test releases it; other callers meanwhile go on. Only the nth call is held.
TEST_F(ControlTest, AHeldCallAnswersOnlyWhenReleased) {
  ASSERT_EQ(control()->HoldCall("C_GetSessionInfo", 2), CKR_OK);
  CK_SESSION_INFO info;
  EXPECT_EQ(p11()->C_GetSessionInfo(session_, &info), CKR_OK);
  // With a timeout of 0 this is a plain test of whether a call is held at the moment.
  EXPECT_EQ(control()->WaitForHeldCall(0), CKR_FUNCTION_FAILED) << "the first is not held";
  std::atomic<bool> answered{false};
  CK_SESSION_INFO heldInfo = {};
  std::thread caller([&] {
    EXPECT_EQ(p11()->C_GetSessionInfo(session_, &heldInfo), CKR_OK);
    answered = true;
  });
  // Waits for the other thread to reach the hold. The checks below make sense only after that,
  // since the thread may start late.
  ASSERT_EQ(control()->WaitForHeldCall(10000), CKR_OK);
  EXPECT_FALSE(answered.load());
  EXPECT_EQ(heldInfo.slotID, kSlot) << "the work is done before the wait";
  // Two entries, the free call and the held one, so logging happens before the hold and not when
  // the answer is released.
  EXPECT_EQ(control()->GetLogCount(), 2u);
  CK_TOKEN_INFO token;
  EXPECT_EQ(p11()->C_GetTokenInfo(kSlot, &token), CKR_OK) << "other calls go on";
  EXPECT_EQ(p11()->C_GetSessionInfo(session_, &info), CKR_OK) << "only the second is held";
  // Has to come before join: the caller's thread cannot end while its call is held.
  ASSERT_EQ(control()->ReleaseHeldCalls(), CKR_OK);
  caller.join();
  EXPECT_TRUE(answered.load());
  // Unlike in FailCall, an nth of 0 is refused here; there is no hold on every call.
  EXPECT_EQ(control()->HoldCall("C_GetSessionInfo", 0), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(control()->HoldCall(nullptr, 1), CKR_ARGUMENTS_BAD);
}

TEST_F(ControlTest, ReleaseAndResetForgetTheHoldsStillToCome) {
  ASSERT_EQ(control()->HoldCall("C_GetSessionInfo", 1), CKR_OK);
  // Nothing is held yet, but the release also cancels the hold that was planned. Otherwise the
  // next call, made on the test's own thread, would wait with nobody left to release it.
  ASSERT_EQ(control()->ReleaseHeldCalls(), CKR_OK);
  CK_SESSION_INFO info;
  EXPECT_EQ(p11()->C_GetSessionInfo(session_, &info), CKR_OK);
  ASSERT_EQ(control()->HoldCall("C_GetInfo", 1), CKR_OK);
  ASSERT_EQ(control()->Reset(), CKR_OK);
  ASSERT_EQ(p11()->C_Initialize(nullptr), CKR_OK);
  CK_INFO moduleInfo;
  EXPECT_EQ(p11()->C_GetInfo(&moduleInfo), CKR_OK);
  EXPECT_EQ(control()->WaitForHeldCall(0), CKR_FUNCTION_FAILED);
}

// A delayed call is held before its work: a call made after it on another thread, not
// delayed, returns (and is logged) first. The delay of one call is used up by it.
TEST_F(ControlTest, ADelayedCallIsHeldWhileOthersGoOn) {
  // The three cases are one call of a named function, each call of it, and the first call of any
  // function. In the last, the slow thread has to call first, or C_GetTokenInfo would take the
  // delay itself.
  struct Case {
    const char* rule;
    CK_ULONG nth;
  } cases[] = {{"C_GetSessionInfo", 1}, {"C_GetSessionInfo", 0}, {"*", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " nth " + std::to_string(c.nth));
    ASSERT_EQ(control()->ClearLog(), CKR_OK);
    ASSERT_EQ(control()->DelayCall(c.rule, c.nth, 1000), CKR_OK);
    CEvent started;
    std::thread slow([&] {
      started.Set();
      CK_SESSION_INFO info;
      EXPECT_EQ(p11()->C_GetSessionInfo(session_, &info), CKR_OK);
    });
    ASSERT_TRUE(started.Wait(5000));
    // The event shows that the thread runs, not that its call has begun. 100 ms gives it time to
    // enter the call and is still well within the 1000 ms delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CK_TOKEN_INFO token;
    EXPECT_EQ(p11()->C_GetTokenInfo(kSlot, &token), CKR_OK) << "the delay holds only its call";
    slow.join();
    ASSERT_EQ(control()->GetLogCount(), 2u);
    QZR_LOG_ENTRY first = {};
    ASSERT_EQ(control()->GetLogEntry(0, &first), CKR_OK);
    // Log entries stand in the order in which calls finish their work, so the later but undelayed
    // call comes first.
    EXPECT_STREQ(first.function, "C_GetTokenInfo");
    // A rule with nth 0 is not used up by a call, so it must be dropped before the next case.
    ASSERT_EQ(control()->ClearFailures(), CKR_OK);
  }
}

// The journal has every call as it starts, also one that fails as planned, and stops
// when it is switched off.
TEST_F(ControlTest, TheJournalHasEveryCallAsItStarts) {
  // The module never closes a journal (a call may still be writing to it), so Windows
  // keeps this file until the process ends: each run has one of its own.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("qzr-control-test-journal-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".txt");
  ASSERT_EQ(control()->SetCallJournal(file.string().c_str()), CKR_OK);
  ASSERT_EQ(control()->FailCall("C_GetSessionInfo", 1, CKR_DEVICE_ERROR), CKR_OK);
  CK_SESSION_INFO info;
  EXPECT_EQ(p11()->C_GetSessionInfo(session_, &info), CKR_DEVICE_ERROR);
  CK_TOKEN_INFO token;
  EXPECT_EQ(p11()->C_GetTokenInfo(kSlot, &token), CKR_OK);
  // A null path switches the journal off, so the C_GetTokenInfo after it must leave no line.
  ASSERT_EQ(control()->SetCallJournal(nullptr), CKR_OK);
  EXPECT_EQ(p11()->C_GetTokenInfo(kSlot, &token), CKR_OK);
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One function name per line. The failed call is there because its line is written before the
  // planned failure is answered.
  EXPECT_EQ(lines, (std::vector<std::string>{"C_GetSessionInfo", "C_GetTokenInfo"}));
  in.close();
  std::error_code ignored;
  // The error_code overload does not throw. On Windows the removal can fail while the module still
  // holds the file, and that must not fail the test.
  std::filesystem::remove(file, ignored);
}

}  // namespace
}  // namespace qzr::softtoken::testing
