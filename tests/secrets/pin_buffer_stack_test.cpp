// The 32-byte buffer the PIN prompt writes into lives on the stack of the wrapper's GetPin.
// Each prompt runs here on a thread of its own with a zeroed stack, and the stack GetPin
// leaves behind is searched right after it returns, before any later call can cover it:
// a PIN left there means the buffer was not wiped on that path. (Through a whole login,
// the frames of C_Login and of the signature cover that stack and would hide it.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "auth/credential_functions.h"
#include "auth/dialog_control.h"
#include "auth/fake_pin_dialog.h"
#include "auth/pin_dialog_library.h"
#include "common/result_printers.h"
#include "secrets/dead_stack.h"

namespace {

const WCHAR kFakeLibrary[] = QZR_W("qzrfakedlg.dll");
// All 32 bytes of the buffer, so that also what lies behind a shorter reported length
// can be looked for.
const char kFullBuffer[] = "739146-2580-qzr-4417-pin-buffer!";
static_assert(sizeof kFullBuffer - 1 == DLG_PIN_BUFFER_SIZE, "fills the buffer");

// The protected PIN is kept outside the thread: releasing it there after GetPin returned
// would run the heap's code over the stack that is to be searched.
struct Prompt {
  const CPinDialogLibrary* library;
  CPinDialogResult status;
  CSecureBuffer protectedPin;
};

void RunPrompt(void* context) {
  Prompt& prompt = *static_cast<Prompt*>(context);
  prompt.status = prompt.library->GetPin(nullptr, QZR_W("Token A"), prompt.protectedPin, 4,
                                         32, CPinDialogLibrary::kFirstPrompt);
}

// With credential protection a typed PIN comes out protected; without it (Wine) the
// protection fails, and the buffer must be wiped all the same.
CPinDialogResult StatusOfATypedPin() {
  return MissingCredentialFunction() ? CPinDialogResult::SystemError(ERROR_PROC_NOT_FOUND)
                                     : CPinDialogResult::PinEntered();
}

class PinBufferStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* reason = DeadStackUnavailable()) GTEST_SKIP() << reason;
  }

  // Runs one prompt and searches what it left for the first `pinLength` bytes of the
  // buffer text and for the rest of it.
  DeadStackSearch PromptAndSearch(const CPinDialogLibrary& library, size_t pinLength,
                                  CPinDialogResult* status) {
    const StackSecret secrets[] = {
        {kFullBuffer, pinLength},
        {kFullBuffer + pinLength, DLG_PIN_BUFFER_SIZE - pinLength},
    };
    // Until the prompt has run, nothing was entered.
    Prompt prompt{&library, CPinDialogResult::NoDialog(), CSecureBuffer()};
    const DeadStackSearch search =
        SearchStackLeftBy(&RunPrompt, &prompt, secrets, pinLength < DLG_PIN_BUFFER_SIZE ? 2 : 1);
    *status = prompt.status;
    return search;
  }
};

TEST_F(PinBufferStackTest, ScriptedPinOfTheRealDialogIsWipedFromTheBuffer) {
  const DLG_TEST_CONTROL* control = DialogControl();
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->SetHeadless(1), 0u);
  ASSERT_EQ(control->Clear(), 0u);
  const std::string pin(kFullBuffer, 20);
  ASSERT_EQ(control->QueuePin(pin.c_str()), 0u);
  ASSERT_TRUE(CPinDialogLibrary::Instance().IsLoaded());
  CPinDialogResult status = CPinDialogResult::NoDialog();
  const DeadStackSearch search = PromptAndSearch(CPinDialogLibrary::Instance(), 20, &status);
  control->Clear();
  ASSERT_TRUE(search.ran);
  EXPECT_EQ(status, StatusOfATypedPin());
  EXPECT_GT(search.searched, 0u);
  EXPECT_EQ(search.secret, -1) << "the PIN was left on the stack";
}

// What the fake prompt writes into the buffer, what length it reports and what it answers.
struct FakeAnswer {
  const char* name;
  uint32_t written;
  uint32_t reported;
  uint32_t promptStatus;
};

void PrintTo(const FakeAnswer& answer, std::ostream* out) { *out << answer.name; }

class PinBufferStackFakeTest : public PinBufferStackTest,
                               public ::testing::WithParamInterface<FakeAnswer> {};

TEST_P(PinBufferStackFakeTest, BufferIsWipedWhateverThePromptAnswered) {
  const FakeAnswer& answer = GetParam();
  HMODULE module = LoadLibraryW(kFakeLibrary);
  ASSERT_NE(module, nullptr) << "qzrfakedlg did not load, error " << GetLastError();
  auto getState = reinterpret_cast<FAKE_DLG_GET_STATE>(
      reinterpret_cast<void*>(GetProcAddress(module, "FakeDlg_GetState")));
  ASSERT_NE(getState, nullptr);
  FAKE_DLG_STATE* state = getState();
  *state = FAKE_DLG_STATE{};
  state->version = DLG_LIST_VERSION;
  std::memcpy(state->pin, kFullBuffer, DLG_PIN_BUFFER_SIZE);
  state->pinWritten = answer.written;
  state->reportedLength = answer.reported;
  state->promptStatus = answer.promptStatus;
  auto library = std::make_unique<CPinDialogLibrary>(kFakeLibrary);
  ASSERT_TRUE(library->IsLoaded());

  CPinDialogResult status = CPinDialogResult::NoDialog();
  const size_t pinLength = std::min<size_t>(answer.written, answer.reported);
  const DeadStackSearch search = PromptAndSearch(*library, pinLength, &status);
  ASSERT_TRUE(search.ran);
  EXPECT_EQ(status, answer.promptStatus != 0 ? CPinDialogResult::OfPrompt(answer.promptStatus)
                                             : StatusOfATypedPin());
  EXPECT_EQ(state->promptCount, 1u);
  EXPECT_EQ(search.secret, -1) << "part " << search.secret
                               << " of the buffer was left on the stack";
  library.reset();
  std::memset(state->pin, 0, sizeof state->pin);
  FreeLibrary(module);
}

const FakeAnswer kFakeAnswers[] = {
    {"PinTyped", 20, 20, 0},
    // Written, and still cancelled: the buffer holds a PIN nobody takes.
    {"PinWrittenThenCancelled", 20, 20, 1223},
    {"PinWrittenThenFailed", 20, 20, 0x80090020u},
    // More written than reported: the bytes behind the length are wiped too.
    {"WholeBufferWrittenFourReported", 32, 4, 0},
    {"LengthReportedBeyondTheBuffer", 32, 1000, 0},
};

INSTANTIATE_TEST_SUITE_P(Answers, PinBufferStackFakeTest, ::testing::ValuesIn(kFakeAnswers),
                         [](const ::testing::TestParamInfo<FakeAnswer>& info) {
                           return std::string(info.param.name);
                         });

// The search itself: it finds what a frame left unwiped and nothing in a wiped one.
volatile char g_sink;

void LeaveProbe(void*) {
  volatile char local[DLG_PIN_BUFFER_SIZE];
  for (size_t i = 0; i < DLG_PIN_BUFFER_SIZE; ++i) local[i] = kFullBuffer[i];
  g_sink = local[0];
}

void WipeProbe(void*) {
  volatile char local[DLG_PIN_BUFFER_SIZE];
  for (size_t i = 0; i < DLG_PIN_BUFFER_SIZE; ++i) local[i] = kFullBuffer[i];
  for (size_t i = 0; i < DLG_PIN_BUFFER_SIZE; ++i) local[i] = 0;
  g_sink = local[0];
}

TEST_F(PinBufferStackTest, SearchFindsAFrameLeftUnwipedAndNotOneWiped) {
  const StackSecret secret = {kFullBuffer, DLG_PIN_BUFFER_SIZE};
  const DeadStackSearch left = SearchStackLeftBy(&LeaveProbe, nullptr, &secret, 1);
  ASSERT_TRUE(left.ran);
  EXPECT_EQ(left.secret, 0);
  const DeadStackSearch wiped = SearchStackLeftBy(&WipeProbe, nullptr, &secret, 1);
  ASSERT_TRUE(wiped.ran);
  EXPECT_EQ(wiped.secret, -1);
}

}  // namespace
