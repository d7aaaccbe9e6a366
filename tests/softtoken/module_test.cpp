// Initialisation, the function list, slots and slot events.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/softtoken/token_fixture.h"

namespace qzr::softtoken::testing {
namespace {

using ModuleTest = TokenTest;

TEST_F(ModuleTest, FunctionListIsCompleteAndUnofferedFunctionsSaySo) {
  EXPECT_EQ(p11()->version.major, 2);
  // The function list is a version followed by nothing but function pointers, so from C_Initialize
  // on it can be walked as an array.
  auto entries = reinterpret_cast<void* const*>(&p11()->C_Initialize);
  for (int i = 0; i < QZR_CK_FUNCTION_COUNT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(entries[i], nullptr);
  }
  CK_FUNCTION_LIST* again = nullptr;
  ASSERT_EQ(p11()->C_GetFunctionList(&again), CKR_OK);
  EXPECT_EQ(again, p11());
  EXPECT_EQ(p11()->C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
  // The arguments of these three calls are deliberately meaningless. The functions must say they
  // are not offered before they look at a session, a mechanism or a slot.
  EXPECT_EQ(p11()->C_EncryptInit(1, nullptr, 1), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(p11()->C_SignUpdate(1, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(p11()->C_InitToken(1, nullptr, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(ModuleTest, InitializeFollowsTheStandard) {
  // The fixture has already initialised the module, so a second call is refused until C_Finalize.
  EXPECT_EQ(p11()->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  ASSERT_EQ(p11()->C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(p11()->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  CK_ULONG count = 0;
  EXPECT_EQ(p11()->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);

  CK_C_INITIALIZE_ARGS reserved = {};
  // The reserved field must be null. Any other pointer will do for the test, and the address of
  // count is at hand.
  reserved.pReserved = &count;
  EXPECT_EQ(p11()->C_Initialize(&reserved), CKR_ARGUMENTS_BAD);
  CK_C_INITIALIZE_ARGS someCallbacks = {};
  // Only one of the four mutex callbacks is set; they have to come all together or not at all.
  someCallbacks.CreateMutex = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };
  EXPECT_EQ(p11()->C_Initialize(&someCallbacks), CKR_ARGUMENTS_BAD);
  CK_C_INITIALIZE_ARGS callbacksOnly = {};
  // The callbacks do nothing but report success, which is enough because only their presence is
  // being tested.
  callbacksOnly.CreateMutex = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };
  callbacksOnly.DestroyMutex = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
  callbacksOnly.LockMutex = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
  callbacksOnly.UnlockMutex = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
  // All four callbacks without CKF_OS_LOCKING_OK would oblige the module to lock through them,
  // which it declines. With the flag added below it may use the system's own locks and accepts.
  EXPECT_EQ(p11()->C_Initialize(&callbacksOnly), CKR_CANT_LOCK);
  callbacksOnly.flags = CKF_OS_LOCKING_OK;
  // Success also shows that none of the refused calls above left the module half initialised; it
  // would otherwise report that it already is.
  EXPECT_EQ(p11()->C_Initialize(&callbacksOnly), CKR_OK);
  CK_INFO info;
  ASSERT_EQ(p11()->C_GetInfo(&info), CKR_OK);
  EXPECT_EQ(info.cryptokiVersion.major, 2);
}

TEST_F(ModuleTest, InitializeAnswerCanBeChanged) {
  ASSERT_EQ(p11()->C_Finalize(nullptr), CKR_OK);
  // The control interface is usable while the module is finalised, so the answer can be set before
  // the next C_Initialize.
  ASSERT_EQ(control()->SetInitializeResult(CKR_CRYPTOKI_ALREADY_INITIALIZED), CKR_OK);
  EXPECT_EQ(p11()->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  // As if another component of the process had initialised the module: it works.
  CK_ULONG count = 0;
  EXPECT_EQ(p11()->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
}

TEST_F(ModuleTest, SlotsAreListedInTheOrderAddedWithOrWithoutTokens) {
  // The identifiers 3, 7 and 1 are neither rising nor falling, so a sorted list could not pass for
  // the order of adding.
  ASSERT_EQ(control()->AddSlot(3, "Reader three"), CKR_OK);
  AddToken(7);
  ASSERT_EQ(control()->AddSlot(1, "Reader one"), CKR_OK);
  CK_ULONG count = 0;
  ASSERT_EQ(p11()->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
  ASSERT_EQ(count, 3u);
  CK_SLOT_ID slots[3] = {};
  // The buffer has room for three, but the call is told two. It must refuse and put the needed
  // count into the same variable.
  CK_ULONG small = 2;
  EXPECT_EQ(p11()->C_GetSlotList(CK_FALSE, slots, &small), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, 3u);
  ASSERT_EQ(p11()->C_GetSlotList(CK_FALSE, slots, &count), CKR_OK);
  EXPECT_EQ(slots[0], 3u);
  EXPECT_EQ(slots[1], 7u);
  EXPECT_EQ(slots[2], 1u);
  // On entry count still holds 3, the room in the buffer; on return it holds the single slot with
  // a token.
  ASSERT_EQ(p11()->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(slots[0], 7u);

  CK_SLOT_INFO info;
  ASSERT_EQ(p11()->C_GetSlotInfo(3, &info), CKR_OK);
  EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, 0u);
  // The description is a fixed-width field without a terminator, so only as many characters as the
  // name has are compared.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.slotDescription), 12), "Reader three");
  ASSERT_EQ(p11()->C_GetSlotInfo(7, &info), CKR_OK);
  EXPECT_NE(info.flags & CKF_TOKEN_PRESENT, 0u);
  EXPECT_EQ(p11()->C_GetSlotInfo(9, &info), CKR_SLOT_ID_INVALID);
  CK_TOKEN_INFO token;
  EXPECT_EQ(p11()->C_GetTokenInfo(3, &token), CKR_TOKEN_NOT_PRESENT);
  CK_SESSION_HANDLE session = 0;
  EXPECT_EQ(p11()->C_OpenSession(3, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
            CKR_TOKEN_NOT_PRESENT);
}

TEST_F(ModuleTest, TokenInformationIsPaddedAndComplete) {
  AddToken(5, "My label");
  CK_TOKEN_INFO info;
  ASSERT_EQ(p11()->C_GetTokenInfo(5, &info), CKR_OK);
  std::string label(reinterpret_cast<char*>(info.label), sizeof(info.label));
  // The label field is 32 bytes wide: 8 characters of text and 24 blanks, with no terminating
  // zero.
  EXPECT_EQ(label, "My label" + std::string(24, ' '));
  EXPECT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u);
  EXPECT_NE(info.flags & CKF_LOGIN_REQUIRED, 0u);
  EXPECT_NE(info.flags & CKF_TOKEN_INITIALIZED, 0u);
  EXPECT_EQ(info.ulMinPinLen, 4u);
  EXPECT_EQ(info.ulMaxPinLen, 32u);
  EXPECT_EQ(info.ulSessionCount, 0u);
  // Opened only to be counted: one session in all, and since it is read/write, one in that count
  // too.
  OpenSession(5);
  ASSERT_EQ(p11()->C_GetTokenInfo(5, &info), CKR_OK);
  EXPECT_EQ(info.ulSessionCount, 1u);
  EXPECT_EQ(info.ulRwSessionCount, 1u);

  ASSERT_EQ(control()->SetTokenLabel(5, "Relabelled"), CKR_OK);
  ASSERT_EQ(control()->SetTokenFlags(5, CKF_TOKEN_INITIALIZED | CKF_USER_PIN_COUNT_LOW), CKR_OK);
  ASSERT_EQ(p11()->C_GetTokenInfo(5, &info), CKR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 10), "Relabelled");
  // The flags set through the control interface replace the whole set. The PIN and login flags
  // seen above are gone, and a masked comparison would miss that.
  EXPECT_EQ(info.flags, CKF_TOKEN_INITIALIZED | CKF_USER_PIN_COUNT_LOW);
}

TEST_F(ModuleTest, MechanismsReportKeySizesAndCanBeChanged) {
  AddToken(5);
  CK_ULONG count = 0;
  ASSERT_EQ(p11()->C_GetMechanismList(5, nullptr, &count), CKR_OK);
  std::vector<CK_MECHANISM_TYPE> types(count);
  ASSERT_EQ(p11()->C_GetMechanismList(5, types.data(), &count), CKR_OK);
  EXPECT_NE(std::find(types.begin(), types.end(), CKM_RSA_PKCS_OAEP), types.end());
  CK_MECHANISM_INFO info;
  ASSERT_EQ(p11()->C_GetMechanismInfo(5, CKM_RSA_PKCS, &info), CKR_OK);
  EXPECT_EQ(info.ulMinKeySize, 1024u);
  EXPECT_EQ(info.ulMaxKeySize, 4096u);
  EXPECT_EQ(info.flags & (CKF_SIGN | CKF_DECRYPT), CKF_SIGN | CKF_DECRYPT);
  // Minimum and maximum are equal, which leaves a single key size and drops decryption.
  CK_MECHANISM_INFO narrow = {2048, 2048, CKF_SIGN};
  ASSERT_EQ(control()->SetMechanism(5, CKM_RSA_PKCS, &narrow), CKR_OK);
  ASSERT_EQ(p11()->C_GetMechanismInfo(5, CKM_RSA_PKCS, &info), CKR_OK);
  EXPECT_EQ(info.ulMinKeySize, 2048u);
  // A null description removes the mechanism, after which asking about it is an error.
  ASSERT_EQ(control()->SetMechanism(5, CKM_RSA_PKCS, nullptr), CKR_OK);
  EXPECT_EQ(p11()->C_GetMechanismInfo(5, CKM_RSA_PKCS, &info), CKR_MECHANISM_INVALID);
}

TEST_F(ModuleTest, SlotEventsComeInOrderWithoutBlocking) {
  ASSERT_EQ(control()->AddSlot(1, nullptr), CKR_OK);
  AddToken(2);
  // Events from before C_Initialize are not reported.
  ASSERT_EQ(p11()->C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(p11()->C_Initialize(nullptr), CKR_OK);
  // No slot has this number, so a value left untouched could not be mistaken for a reported slot.
  CK_SLOT_ID slot = 99;
  EXPECT_EQ(p11()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

  ASSERT_EQ(control()->RemoveToken(2), CKR_OK);
  // A zeroed configuration is enough to put a token into the empty slot.
  QZR_TOKEN_CONFIG config = {};
  ASSERT_EQ(control()->InitToken(1, &config), CKR_OK);
  ASSERT_EQ(control()->InsertToken(2), CKR_OK);
  // Each change is reported on its own and in order: removal from slot 2, the new token in slot 1,
  // then the return to slot 2. The two events of slot 2 are not merged into one.
  for (CK_SLOT_ID expected : {2u, 1u, 2u}) {
    ASSERT_EQ(p11()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, expected);
  }
  EXPECT_EQ(p11()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
  // The last parameter is reserved and must be null; the address of slot stands in for any other
  // pointer.
  EXPECT_EQ(p11()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, &slot), CKR_ARGUMENTS_BAD);

  ASSERT_EQ(control()->SetSlotEventsSupported(CK_FALSE), CKR_OK);
  EXPECT_EQ(p11()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr),
            CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(ModuleTest, BlockingWaitEndsWithAnEventOrWithFinalize) {
  AddToken(2);
  // Starting again discards the event from AddToken, which would otherwise end the first wait at
  // once.
  ASSERT_EQ(p11()->C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(p11()->C_Initialize(nullptr), CKR_OK);
  CK_SLOT_ID slot = 0;
  std::thread remover([&] {
    // Gives the main thread time to block first. If the removal still came earlier, its event
    // would be queued and the wait would return it all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    control()->RemoveToken(2);
  });
  EXPECT_EQ(p11()->C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
  EXPECT_EQ(slot, 2u);
  remover.join();

  // Set to a status the wait must not return, and read only after the join, so the two threads
  // never use it at the same time.
  CK_RV waited = CKR_OK;
  std::thread waiter([&] { waited = p11()->C_WaitForSlotEvent(0, &slot, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Must wake the blocked thread; if it did not, the join below would never return.
  ASSERT_EQ(p11()->C_Finalize(nullptr), CKR_OK);
  waiter.join();
  EXPECT_EQ(waited, CKR_CRYPTOKI_NOT_INITIALIZED);
}

TEST_F(ModuleTest, SessionHandleZeroIsNeverValid) {
  AddToken(2);
  // A session is open, so the refusal of handle 0 is not just the answer of a token without
  // sessions.
  OpenSession(2);
  CK_SESSION_INFO info;
  EXPECT_EQ(p11()->C_GetSessionInfo(0, &info), CKR_SESSION_HANDLE_INVALID);
  CK_SESSION_HANDLE session = 0;
  // PKCS #11 requires CKF_SERIAL_SESSION in every open; without it the request counts as one for a
  // parallel session.
  EXPECT_EQ(p11()->C_OpenSession(2, CKF_RW_SESSION, nullptr, nullptr, &session),
            CKR_SESSION_PARALLEL_NOT_SUPPORTED);
}

// Random bytes come from the library's generator, fill the whole buffer and differ from
// call to call; a seed is taken without replacing the generator; the two functions of
// parallel sessions say there are none.
TEST_F(ModuleTest, RandomBytesSeedsAndTheFunctionsOfParallelSessions) {
  AddToken(3);
  // Read-only and without a login, which is all that random numbers need.
  const CK_SESSION_HANDLE session = OpenSession(3, false);
  // Both buffers start with the same filler, so a call that wrote nothing would leave them equal
  // and fail the comparison below.
  std::vector<CK_BYTE> first(64, 0xA5), second(64, 0xA5);
  ASSERT_EQ(p11()->C_GenerateRandom(session, first.data(), 64), CKR_OK);
  CK_BYTE seed[16] = {1, 2, 3};
  EXPECT_EQ(p11()->C_SeedRandom(session, seed, sizeof seed), CKR_OK);
  ASSERT_EQ(p11()->C_GenerateRandom(session, second.data(), 64), CKR_OK);
  EXPECT_NE(first, second);
  // A byte left as it was in each 64 is likely; the tail of eight in a row is not.
  for (const std::vector<CK_BYTE>* bytes : {&first, &second}) {
    EXPECT_NE(std::vector<CK_BYTE>(bytes->end() - 8, bytes->end()), std::vector<CK_BYTE>(8, 0xA5));
  }
  // A null buffer is fine when no bytes are wanted, but with a length it is a bad argument, for
  // random bytes and seeds alike.
  EXPECT_EQ(p11()->C_GenerateRandom(session, nullptr, 0), CKR_OK);
  EXPECT_EQ(p11()->C_GenerateRandom(session, nullptr, 4), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(p11()->C_SeedRandom(session, nullptr, 4), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(p11()->C_GenerateRandom(0, first.data(), 4), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(p11()->C_SeedRandom(0, seed, 4), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(p11()->C_GetFunctionStatus(session), CKR_FUNCTION_NOT_PARALLEL);
  EXPECT_EQ(p11()->C_CancelFunction(session), CKR_FUNCTION_NOT_PARALLEL);
}

}  // namespace
}  // namespace qzr::softtoken::testing
