// The wrapper of the PIN-dialog library: what it hands the prompt, byte for byte, and
// what it makes of the answer. A library of our own (qzrfakedlg) plays the parts the real
// one never plays; the real qzrdlgs1, scripted and headless, shows the whole path.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auth/pin_buffer.h"
#include "auth/pin_dialog_library.h"
#include "common/result_printers.h"
#include "credential_functions.h"
#include "dialog_control.h"
#include "fake_pin_dialog.h"
#include "platform/cng.h"

namespace {

const WCHAR kFakeLibrary[] = QZR_W("qzrfakedlg.dll");

// Makes a recognisable handle value to compare later; no window is created for it.
HWND FakeWindow(uintptr_t value) { return reinterpret_cast<HWND>(value); }

// The clear text of a protected PIN, through the platform's credential protection.
std::string Unprotect(const CSecureBuffer& protectedPin) {
  // Works on a copy, because the unprotect call takes a writable pointer and the argument is
  // const.
  CSecureBuffer text(protectedPin);
  char* chars = text.CStr();
  DWORD count = 0;
  // This call has no output buffer and is made for the size; its result is not looked at, since
  // the second call is the one that must succeed.
  CredUnprotectA(TRUE, chars, text.GetLength(), nullptr, &count);
  std::string clear(count, '\0');
  if (!CredUnprotectA(TRUE, chars, text.GetLength(), &clear[0], &count)) {
    ADD_FAILURE() << "CredUnprotectA failed with " << GetLastError();
    return std::string();
  }
  // Cuts the text to the count the second call left, which may be smaller than the size asked for.
  clear.resize(count);
  return clear;
}

// Built with an explicit length, so a zero byte inside the buffer does not end the text early.
std::string Text(const CSecureBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetLength());
}

// Loads the fake module by the same name the wrapper uses, so both share one instance and one
// state record. The fixture does not free its reference, which keeps the state pointer valid after
// a test's wrapper is gone.
class FakeDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HMODULE module = LoadLibraryW(kFakeLibrary);
    ASSERT_NE(module, nullptr) << "qzrfakedlg did not load, error " << GetLastError();
    auto getState = reinterpret_cast<FAKE_DLG_GET_STATE>(
        reinterpret_cast<void*>(GetProcAddress(module, "FakeDlg_GetState")));
    ASSERT_NE(getState, nullptr);
    state = getState();
    *state = FAKE_DLG_STATE{};
    // The record outlives a single test, so it is cleared for each one; the version must then be
    // set again, as clearing leaves it at 0.
    state->version = DLG_LIST_VERSION;
  }

  // Made after the test has set the list version, as the list is taken at load.
  std::unique_ptr<CPinDialogLibrary> Library() {
    // The check is EXPECT, not ASSERT, because a fatal assertion needs a function returning void.
    auto library = std::make_unique<CPinDialogLibrary>(kFakeLibrary);
    EXPECT_TRUE(library->IsLoaded());
    return library;
  }

  // Sets up a prompt that succeeds. The reported length is separate from the PIN's real size, so a
  // test can make the two disagree. A failed ASSERT here leaves only this helper, not the calling
  // test.
  void AnswerPin(const std::string& pin, uint32_t reportedLength) {
    ASSERT_LE(pin.size(), sizeof(state->pin));
    std::memcpy(state->pin, pin.data(), pin.size());
    state->pinWritten = static_cast<uint32_t>(pin.size());
    state->reportedLength = reportedLength;
    state->promptStatus = 0;
  }

  // The request bytes at offsets 12, 13 and 14 on the 32-bit product: behind the label
  // pointer and the two 32-bit lengths.
  std::vector<unsigned> FlagBytes() const {
    // With 4-byte pointers this is 4 + 8 = 12, with 8-byte pointers 8 + 8 = 16.
    const size_t at = sizeof(void*) + 8;
    return {state->request[at], state->request[at + 1], state->request[at + 2]};
  }

  uint32_t RequestWord(size_t at) const {
    uint32_t word;
    // Copied out rather than read through a cast pointer, as the request is stored as plain bytes
    // with no alignment promised.
    std::memcpy(&word, state->request + at, sizeof word);
    return word;
  }

  FAKE_DLG_STATE* state = nullptr;
};

TEST_F(FakeDialogTest, PromptFlagsBecomeTheRequestFlagBytes) {
  struct Case {
    uint32_t promptFlags;
    std::vector<unsigned> bytes;  // tries not low, final try, first prompt
  };
  // Bit 0x1 clears the first byte, bit 0x2 sets the second and bit 0x4 sets the third. So 0x5
  // gives 0, 0, 1, while 0x0 gives 1, 0, 0: the first byte is the inverse of its flag.
  const Case cases[] = {
      {0x5, {0, 0, 1}}, {0x2, {1, 1, 0}}, {0x0, {1, 0, 0}},
      {0x1, {0, 0, 0}}, {0x4, {1, 0, 1}}, {0x7, {0, 1, 1}},
  };
  auto library = Library();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "prompt flags 0x" << std::hex << c.promptFlags);
    // A cancelled prompt has still received the whole request, and no PIN needs protecting, so the
    // test also runs where credential protection is missing.
    state->promptStatus = DLG_STATUS_CANCELLED;
    CSecureBuffer protectedPin;
    library->GetPin(nullptr, QZR_W("Token A"), protectedPin, 4, 8, c.promptFlags);
    EXPECT_EQ(FlagBytes(), c.bytes);
  }
}

TEST_F(FakeDialogTest, RequestCarriesLabelAsUtf8AndThePinLengths) {
  auto library = Library();
  state->promptStatus = DLG_STATUS_CANCELLED;
  CSecureBuffer protectedPin;
  // Two- and three-byte UTF-8 sequences.
  const WString label = QZR_W("Jeton \u00E9\u20AC");
  library->GetPin(nullptr, label, protectedPin, 6, 12, 0);
  ASSERT_EQ(state->promptCount, 1u);
  // U+00E9 becomes the two bytes C3 A9 and U+20AC the three bytes E2 82 AC.
  EXPECT_STREQ(state->requestLabel, "Jeton \xC3\xA9\xE2\x82\xAC");
  // The minimum follows the label pointer directly and the maximum comes 4 bytes later: offsets 4
  // and 8 with 4-byte pointers, 8 and 12 with 8-byte ones.
  EXPECT_EQ(RequestWord(sizeof(void*)), 6u);
  EXPECT_EQ(RequestWord(sizeof(void*) + 4), 12u);
  // The prompt is offered the full buffer, although the longest PIN asked for here is 12.
  EXPECT_EQ(state->bufferLengthOnEntry, DLG_PIN_BUFFER_SIZE);
}

TEST_F(FakeDialogTest, ParentWindowGoesToSlot42OnlyFromVersion11AndWithAWindow) {
  struct Case {
    uint32_t version;
    uintptr_t window;
    bool called;
  };
  // Version 10 with a window shows that a filled slot 42 is not enough, and version 12 that the
  // rule is "11 or later", not "exactly 11". A null window stops the call even at version 11.
  const Case cases[] = {{10, 0x1234, false}, {11, 0x1234, true}, {11, 0, false},
                        {12, 0x5678, true}, {10, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "version " << c.version << ", window " << c.window);
    // SetUp runs once per test, not per case, so the counters are reset here. The version has to
    // be in place before Library() fetches the list.
    state->version = c.version;
    state->parentWindowCalls = 0;
    state->promptCount = 0;
    state->promptStatus = DLG_STATUS_CANCELLED;
    auto library = Library();
    CSecureBuffer protectedPin;
    library->GetPin(FakeWindow(c.window), QZR_W("Token A"), protectedPin, 4, 8, 0x4);
    EXPECT_EQ(state->promptCount, 1u) << "the prompt is shown either way";
    ASSERT_EQ(state->parentWindowCalls, c.called ? 1u : 0u);
    if (c.called) {
      EXPECT_EQ(state->parentWindowReserved, 0u);
      EXPECT_EQ(state->parentWindow, FakeWindow(c.window));
      EXPECT_EQ(state->parentWindowKind, 4u);
    }
  }
}

TEST_F(FakeDialogTest, NonZeroPromptStatusIsTheResultAndNothingIsProtected) {
  auto library = Library();
  // From a small value up to all 32 bits set, each status must come back as it was given, neither
  // cut nor mapped to another.
  for (uint32_t status : {1u, 1223u, 0x80090020u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(status);
    // The prompt wrote a PIN and still said no: it must not be taken.
    AnswerPin("4711", 4);
    state->promptStatus = status;
    // Starts with content, so the length check below proves that GetPin emptied the buffer and did
    // not merely leave it alone.
    CSecureBuffer protectedPin("left from before");
    EXPECT_EQ(library->GetPin(nullptr, QZR_W("Token A"), protectedPin, 4, 8, 0x4),
              CPinDialogResult::OfPrompt(status));
    EXPECT_EQ(protectedPin.GetLength(), 0u);
  }
}

TEST_F(FakeDialogTest, FourCharacterPinComesOutOnlyProtected) {
  SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  auto library = Library();
  AnswerPin("4711", 4);
  CSecureBuffer protectedPin;
  ASSERT_EQ(library->GetPin(nullptr, QZR_W("Token A"), protectedPin, 4, 8, 0x4),
            CPinDialogResult::PinEntered());
  ASSERT_GT(protectedPin.GetLength(), 0u);
  // The clear digits must not appear anywhere in the protected text; the next check shows that it
  // still turns back into the same PIN.
  EXPECT_EQ(Text(protectedPin).find("4711"), std::string::npos);
  EXPECT_EQ(Unprotect(protectedPin), "4711");
}

TEST_F(FakeDialogTest, ReportedPinLengthIsClampedToTheBuffer) {
  SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  // Fills the buffer to its last byte, so there is no terminating zero that could end the PIN by
  // accident.
  const std::string pin = "0123456789abcdefghijklmnopqrstuv";  // all 32 bytes
  auto library = Library();
  // 33 is the first length past the end, and the largest value would show up any arithmetic that
  // wraps round. All three must be taken as 32.
  for (uint32_t reported : {33u, 40u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(reported);
    AnswerPin(pin, reported);
    CSecureBuffer protectedPin;
    ASSERT_EQ(library->GetPin(nullptr, QZR_W("Token A"), protectedPin, 4, 32, 0x4),
              CPinDialogResult::PinEntered());
    EXPECT_EQ(Unprotect(protectedPin), pin) << "nothing beyond the buffer was taken";
  }
}

// The counterpart of the skipping tests: the prompt itself succeeds, and the failure comes only
// when its PIN is to be protected. It is reported as a system error, distinct from a status of the
// prompt, and no PIN is handed out.
TEST_F(FakeDialogTest, WithoutCredentialProtectionAPinFailsWithAStatus) {
  const char* missing = MissingCredentialFunction();
  if (!missing) GTEST_SKIP() << "this system has CredProtectA and CredUnprotectA";
  auto library = Library();
  AnswerPin("4711", 4);
  CSecureBuffer protectedPin;
  EXPECT_EQ(library->GetPin(nullptr, QZR_W("Token A"), protectedPin, 4, 8, 0x4),
            CPinDialogResult::SystemError(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(protectedPin.GetLength(), 0u);
}

TEST_F(FakeDialogTest, ListHandedOutAsNullLeavesTheLibraryNotLoaded) {
  // Set before the wrapper is made, because the list is fetched at load. The wrapper is built
  // directly here, as Library() expects the load to succeed.
  state->handOutNoList = 1;
  CPinDialogLibrary library(kFakeLibrary);
  EXPECT_FALSE(library.IsLoaded());
  CSecureBuffer protectedPin;
  EXPECT_EQ(library.GetPin(nullptr, QZR_W("Token A"), protectedPin, 4, 8, 0x4),
            CPinDialogResult::NoDialog());
  library.ShowPinLocked("Token A");
  // The fake module is present and would have counted a call, so zero shows that the wrapper made
  // none.
  EXPECT_EQ(state->promptCount, 0u);
  EXPECT_EQ(state->noticeCount, 0u);
}

TEST_F(FakeDialogTest, PinLockedNoticeGetsTheLabel) {
  auto library = Library();
  library->ShowPinLocked("Token A");
  EXPECT_EQ(state->noticeCount, 1u);
  // The label passed here is a narrow string, while GetPin takes a wide one and converts it.
  EXPECT_STREQ(state->noticeLabel, "Token A");
  EXPECT_EQ(state->promptCount, 0u);
}

TEST(PinDialogLibraryTest, MissingLibraryAsksNobody) {
  CPinDialogLibrary library(QZR_W("qzrnosuchdialog.dll"));
  EXPECT_FALSE(library.IsLoaded());
  CSecureBuffer protectedPin("left from before");
  EXPECT_EQ(library.GetPin(FakeWindow(0x1234), QZR_W("Token A"), protectedPin, 4, 8, 0x4),
            CPinDialogResult::NoDialog());
  EXPECT_EQ(protectedPin.GetLength(), 0u);
  // There is no module to record anything here; the call only has to return.
  library.ShowPinLocked("Token A");
}

TEST(PinBufferTest, ReportedLengthIsClampedAndWipeZeroesEveryByte) {
  CPinBuffer buffer;
  // The descriptor must point at the buffer's own storage, so what a prompt writes through it is
  // what GetPin reads.
  ASSERT_EQ(buffer.Descriptor()->pin, buffer.GetPin());
  EXPECT_EQ(buffer.Descriptor()->length, DLG_PIN_BUFFER_SIZE);
  std::memcpy(buffer.GetPin(), "4711", 4);
  buffer.Descriptor()->length = 4;
  EXPECT_EQ(buffer.GetPinLength(), 4u);
  // A length of 1000 in the descriptor is read back as the buffer size, while the 4 above passed
  // unchanged.
  buffer.Descriptor()->length = 1000;
  EXPECT_EQ(buffer.GetPinLength(), DLG_PIN_BUFFER_SIZE);
  buffer.Descriptor()->length = 4;
  // Fills the bytes behind the 4 reported ones, so a Wipe that trusted the descriptor's length
  // would leave x characters behind and fail.
  std::memset(buffer.GetPin() + 4, 'x', DLG_PIN_BUFFER_SIZE - 4);
  buffer.Wipe();
  const std::string zeros(DLG_PIN_BUFFER_SIZE, '\0');
  EXPECT_EQ(std::string(buffer.GetPin(), DLG_PIN_BUFFER_SIZE), zeros);
}

// Runs against the real library through its control table. Queued answers and records belong to
// the loaded library and not to a test, so they are cleared before and after each one. Otherwise
// the parent window call of one test would spoil the count of zero that another expects.
class RealDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control = DialogControl();
    ASSERT_NE(control, nullptr) << "qzrdlgs1 or its test control did not load";
    // Headless mode comes first, so that no test here waits for someone to type.
    ASSERT_EQ(control->SetHeadless(1), 0u);
    ASSERT_EQ(control->Clear(), 0u);
    ASSERT_TRUE(CPinDialogLibrary::Instance().IsLoaded());
  }
  void TearDown() override { control->Clear(); }

  const DLG_TEST_CONTROL* control = nullptr;
};

TEST_F(RealDialogTest, InstanceIsOneWrapperForEveryThread) {
  // Sized before the threads start, so each thread writes its own element, the vector never moves
  // and no lock is needed.
  std::vector<const CPinDialogLibrary*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &CPinDialogLibrary::Instance(); });
  }
  // The results are read only after every thread has been joined.
  for (std::thread& thread : threads) thread.join();
  for (const CPinDialogLibrary* library : seen) EXPECT_EQ(library, &CPinDialogLibrary::Instance());
}

TEST_F(RealDialogTest, TypedPinReachesTheCallerProtected) {
  SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  // The answer is queued before GetPin, which asks the prompt for it within the same call.
  ASSERT_EQ(control->QueuePin("123456"), 0u);
  CSecureBuffer protectedPin;
  ASSERT_EQ(CPinDialogLibrary::Instance().GetPin(FakeWindow(0x4242), QZR_W("Token A"),
                                                 protectedPin, 4, 8, 0x5),
            CPinDialogResult::PinEntered());
  EXPECT_EQ(Unprotect(protectedPin), "123456");

  const std::vector<DLG_PROMPT_RECORD> prompts = RecordedPrompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_STREQ(prompts[0].label, "Token A");
  EXPECT_EQ(prompts[0].minPinLength, 4u);
  EXPECT_EQ(prompts[0].maxPinLength, 8u);
  // The flags 0x5 give a low-tries warning on a first prompt: not low is 0, final try is 0 and
  // first prompt is 1.
  EXPECT_EQ(prompts[0].triesNotLow, 0u);
  EXPECT_EQ(prompts[0].finalTry, 0u);
  EXPECT_EQ(prompts[0].firstPrompt, 1u);
  EXPECT_EQ(prompts[0].bufferLength, DLG_PIN_BUFFER_SIZE);
  EXPECT_EQ(prompts[0].parentWindow, FakeWindow(0x4242));
  // One prompt with a window makes exactly one parent window call, carrying the same handle the
  // prompt recorded.
  const std::vector<DLG_PARENT_WINDOW_CALL> calls = RecordedParentWindowCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].reserved, 0u);
  EXPECT_EQ(calls[0].window, FakeWindow(0x4242));
  EXPECT_EQ(calls[0].kind, 4u);
}

TEST_F(RealDialogTest, CancelledPromptGivesItsStatus) {
  ASSERT_EQ(control->QueueCancel(DLG_STATUS_CANCELLED), 0u);
  CSecureBuffer protectedPin;
  EXPECT_EQ(CPinDialogLibrary::Instance().GetPin(nullptr, QZR_W("Token A"), protectedPin, 4,
                                                 8, 0x4),
            CPinDialogResult::OfPrompt(DLG_STATUS_CANCELLED));
  EXPECT_EQ(protectedPin.GetLength(), 0u);
  // The window passed was null, so no parent window call may have been recorded.
  EXPECT_EQ(RecordedParentWindowCalls().size(), 0u);
}

}  // namespace
