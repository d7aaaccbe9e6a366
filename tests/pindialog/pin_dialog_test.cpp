// The library through its function list, as the provider calls it, with scripted answers
// in headless mode, so nothing is ever shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dialog_library.h"

namespace {

// The digits repeat every ten characters, so length 12 gives "012345678901" and a copy shifted by
// one place fails the comparison.
std::string PinOfLength(size_t length) {
  std::string pin;
  for (size_t i = 0; i < length; ++i) pin += static_cast<char>('0' + i % 10);
  return pin;
}

// A made-up handle value: the tests only pass it in and compare it with what was recorded.
HWND FakeWindow(uintptr_t value) { return reinterpret_cast<HWND>(value); }

// The tests share one loaded library and therefore its answer queue and its records. The Clear
// call in SetUp is what keeps answers and records left by one test out of the next.
class PinDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(lib.module, nullptr) << "qzrdlgs1 did not load, error " << GetLastError();
    ASSERT_NE(lib.list, nullptr);
    ASSERT_NE(lib.control, nullptr);
    ASSERT_EQ(lib.control->SetHeadless(1), 0u);
    ASSERT_EQ(lib.control->Clear(), 0u);
  }

  uint32_t Count(uint32_t(QZR_DLG_CALL* counter)(uint32_t*)) {
    // Starts at a value no test expects, so a getter that returns 0 without writing the count
    // still fails.
    uint32_t count = 0xFFFFFFFF;
    EXPECT_EQ(counter(&count), 0u);
    return count;
  }

  const DialogLibrary& lib = TheDialogLibrary();
  // The limits 4 and 8 do not bind scripted answers: tests below expect PINs of 1 and of 32
  // characters to come through with this request.
  DLG_PIN_REQUEST request = MakeRequest("Token A", 4, 8, 1, 0, 1);
};

TEST_F(PinDialogTest, FunctionListHoldsVersionElevenAndTheThreeFunctions) {
  EXPECT_EQ(lib.list[DLG_SLOT_VERSION], 11u);
  // Slots outside the three functions must be zero, so a stray entry fails just as a missing one
  // does.
  for (uint32_t slot = 1; slot < DLG_LIST_LENGTH; ++slot) {
    SCOPED_TRACE(slot);
    const bool used = slot == DLG_SLOT_PROMPT_PIN || slot == DLG_SLOT_SHOW_PIN_LOCKED ||
                      slot == DLG_SLOT_SET_PARENT_WINDOW;
    EXPECT_EQ(lib.list[slot] != 0, used);
  }
}

TEST_F(PinDialogTest, ScriptedPinLandsInTheBufferCutToThirtyTwoBytes) {
  // 31, 32 and 33 lie around the buffer size: 31 characters arrive whole, while 33 come back as 32
  // with the last digit dropped.
  for (size_t length : {1u, 4u, 31u, 32u, 33u, 40u, 100u}) {
    SCOPED_TRACE(length);
    const std::string pin = PinOfLength(length);
    ASSERT_EQ(lib.control->QueuePin(pin.c_str()), 0u);
    GuardedPinBuffer buffer;
    DLG_PIN_BUFFER descriptor = buffer.Descriptor();
    ASSERT_EQ(lib.Prompt(&request, &descriptor), 0u);
    const uint32_t written = static_cast<uint32_t>(std::min<size_t>(length, 32));
    EXPECT_EQ(descriptor.length, written);
    EXPECT_EQ(buffer.Text(written), pin.substr(0, written));
    EXPECT_TRUE(buffer.GuardsIntact());
  }
}

TEST_F(PinDialogTest, PromptWritesNoMoreThanTheDescriptorOffers) {
  struct Case {
    uint32_t offered;
    uint32_t written;
  };
  // The first case claims 64 bytes for a buffer that has 32, so the library has to apply its own
  // limit or it would write into the trailing guard. In the third case the 40-character answer is
  // cut to the 8 bytes offered.
  for (const Case& c : {Case{64, 32}, Case{32, 32}, Case{8, 8}, Case{1, 1}}) {
    SCOPED_TRACE(c.offered);
    ASSERT_EQ(lib.control->QueuePin(PinOfLength(40).c_str()), 0u);
    GuardedPinBuffer buffer;
    DLG_PIN_BUFFER descriptor = buffer.Descriptor(c.offered);
    ASSERT_EQ(lib.Prompt(&request, &descriptor), 0u);
    EXPECT_EQ(descriptor.length, c.written);
    EXPECT_TRUE(buffer.GuardsIntact());
    // The rest of the buffer must keep the guard value, which also rules out a terminator or zero
    // padding after the PIN. With 8 written, bytes 8 to 31 are checked.
    for (uint32_t i = c.written; i < DLG_PIN_BUFFER_SIZE; ++i) {
      EXPECT_EQ(static_cast<unsigned char>(buffer.Pin()[i]), GuardedPinBuffer::kGuard) << i;
    }
    // The record keeps the size given on entry, 64 in the first case, and not the 32 that the
    // prompt wrote back into the descriptor.
    EXPECT_EQ(lib.LastPrompt().bufferLength, c.offered);
  }
}

TEST_F(PinDialogTest, BufferOfLengthZeroGetsNothing) {
  ASSERT_EQ(lib.control->QueuePin("1234"), 0u);
  GuardedPinBuffer buffer;
  DLG_PIN_BUFFER descriptor = buffer.Descriptor(0);
  // Only a nonzero status is required here; the exact code is left open.
  EXPECT_NE(lib.Prompt(&request, &descriptor), 0u);
  EXPECT_EQ(descriptor.length, 0u);
  EXPECT_TRUE(buffer.GuardsIntact());
  EXPECT_TRUE(buffer.HoldsNoPin());
}

TEST_F(PinDialogTest, CancelStatusPassesThroughAndLeavesNoPin) {
  // The two values with the top bit set show that a status comes back with all its 32 bits.
  for (uint32_t status : {DLG_STATUS_CANCELLED, 1u, 0x80090020u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(status);
    ASSERT_EQ(lib.control->QueueCancel(status), 0u);
    GuardedPinBuffer buffer;
    DLG_PIN_BUFFER descriptor = buffer.Descriptor();
    EXPECT_EQ(lib.Prompt(&request, &descriptor), status);
    EXPECT_EQ(descriptor.length, 0u);
    EXPECT_TRUE(buffer.HoldsNoPin());
    EXPECT_TRUE(buffer.GuardsIntact());
    const DLG_PROMPT_RECORD record = lib.LastPrompt();
    EXPECT_EQ(record.status, status);
    EXPECT_EQ(record.pinLength, 0u);
  }
}

TEST_F(PinDialogTest, AnswersAreTakenInOrderThenHeadlessCancels) {
  ASSERT_EQ(lib.control->QueuePin("1111"), 0u);
  ASSERT_EQ(lib.control->QueueCancel(5), 0u);
  ASSERT_EQ(lib.control->QueuePin("222222"), 0u);
  struct Expected {
    uint32_t status;
    std::string pin;
  };
  // Three answers were queued, so the fourth prompt finds the queue empty, and headless mode turns
  // that into a cancel instead of a wait.
  for (const Expected& e : {Expected{0, "1111"}, Expected{5, ""}, Expected{0, "222222"},
                            Expected{DLG_STATUS_CANCELLED, ""}}) {
    GuardedPinBuffer buffer;
    DLG_PIN_BUFFER descriptor = buffer.Descriptor();
    EXPECT_EQ(lib.Prompt(&request, &descriptor), e.status);
    EXPECT_EQ(buffer.Text(descriptor.length), e.pin);
  }
  // Cancelled prompts are recorded too: two PINs, one scripted cancel and one cancel from the
  // empty queue make 4.
  EXPECT_EQ(Count(lib.control->GetPromptCount), 4u);
}

TEST_F(PinDialogTest, RequestIsRecordedAsReceived) {
  struct Flags {
    uint8_t triesNotLow, finalTry, firstPrompt;
  };
  // The byte patterns the provider sends for prompt flags 0, 0x1, 0x2, 0x4 and 0x5.
  const Flags cases[] = {{1, 0, 0}, {0, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 0, 1}};
  const char* label = "\xC3\x84rzte-Karte 7";  // UTF-8 travels byte for byte
  for (const Flags& f : cases) {
    // The flags are widened to int because a uint8_t would be streamed as a raw character.
    SCOPED_TRACE(::testing::Message() << int(f.triesNotLow) << int(f.finalTry)
                                      << int(f.firstPrompt));
    ASSERT_EQ(lib.control->QueuePin("4711"), 0u);
    // The minimum of 6 is above the four characters of the queued answer, yet the prompt must
    // succeed: the limits are recorded, not applied to scripted answers.
    DLG_PIN_REQUEST sent = MakeRequest(label, 6, 12, f.triesNotLow, f.finalTry, f.firstPrompt);
    GuardedPinBuffer buffer;
    DLG_PIN_BUFFER descriptor = buffer.Descriptor();
    ASSERT_EQ(lib.Prompt(&sent, &descriptor), 0u);
    const DLG_PROMPT_RECORD record = lib.LastPrompt();
    EXPECT_STREQ(record.label, label);
    EXPECT_EQ(record.minPinLength, 6u);
    EXPECT_EQ(record.maxPinLength, 12u);
    EXPECT_EQ(record.triesNotLow, f.triesNotLow);
    EXPECT_EQ(record.finalTry, f.finalTry);
    EXPECT_EQ(record.firstPrompt, f.firstPrompt);
    EXPECT_EQ(record.bufferLength, 32u);
    EXPECT_EQ(record.status, 0u);
    EXPECT_EQ(record.pinLength, 4u);
    EXPECT_EQ(record.parentWindow, nullptr);
  }
}

TEST_F(PinDialogTest, LongLabelIsRecordedCutAndTerminated) {
  const std::string label(300, 'L');
  // The request holds only a pointer to the text, so label has to outlive the Prompt call.
  request.label = label.c_str();
  ASSERT_EQ(lib.control->QueuePin("1234"), 0u);
  GuardedPinBuffer buffer;
  DLG_PIN_BUFFER descriptor = buffer.Descriptor();
  ASSERT_EQ(lib.Prompt(&request, &descriptor), 0u);
  // One byte of the field goes to the terminator, hence the - 1.
  EXPECT_EQ(std::string(lib.LastPrompt().label), label.substr(0, DLG_RECORD_LABEL_SIZE - 1));
}

TEST_F(PinDialogTest, ParentWindowOwnsOnlyTheNextPromptOfItsThread) {
  const HWND window = FakeWindow(0x4242);
  lib.SetParentWindow(0, window, 4);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(lib.control->QueuePin("1234"), 0u);
  GuardedPinBuffer buffer;
  DLG_PIN_BUFFER descriptor = buffer.Descriptor();
  ASSERT_EQ(lib.Prompt(&request, &descriptor), 0u);
  EXPECT_EQ(lib.LastPrompt().parentWindow, window);
  // The first prompt has overwritten the length with 4, so the descriptor is filled again to offer
  // the full 32 bytes.
  descriptor = buffer.Descriptor();
  ASSERT_EQ(lib.Prompt(&request, &descriptor), 0u);
  EXPECT_EQ(lib.LastPrompt().parentWindow, nullptr);

  // A window given on another thread belongs to that thread's prompt.
  std::thread other([this] { lib.SetParentWindow(0, FakeWindow(0x5151), 4); });
  // Joining here makes sure the other thread's call is over before the next prompt, and fixes the
  // order of the recorded calls: index 0 is this thread's, index 1 the other's.
  other.join();
  ASSERT_EQ(lib.control->QueuePin("1234"), 0u);
  descriptor = buffer.Descriptor();
  ASSERT_EQ(lib.Prompt(&request, &descriptor), 0u);
  EXPECT_EQ(lib.LastPrompt().parentWindow, nullptr);

  // The record of calls spans all threads, although a window waiting for its prompt belongs to one
  // thread only.
  ASSERT_EQ(Count(lib.control->GetParentWindowCallCount), 2u);
  DLG_PARENT_WINDOW_CALL call{};
  ASSERT_EQ(lib.control->GetParentWindowCall(0, &call), 0u);
  EXPECT_EQ(call.reserved, 0u);
  EXPECT_EQ(call.window, window);
  EXPECT_EQ(call.kind, 4u);
  ASSERT_EQ(lib.control->GetParentWindowCall(1, &call), 0u);
  EXPECT_EQ(call.window, FakeWindow(0x5151));
}

TEST_F(PinDialogTest, PinLockedNoticesAreRecordedInOrder) {
  lib.ShowPinLocked("Token A");
  lib.ShowPinLocked("");
  // A null label has to be tolerated and is recorded as an empty string, so the last two expected
  // entries are the same.
  lib.ShowPinLocked(nullptr);
  ASSERT_EQ(Count(lib.control->GetNoticeCount), 3u);
  const char* expected[] = {"Token A", "", ""};
  for (uint32_t i = 0; i < 3; ++i) {
    DLG_NOTICE_RECORD record{};
    ASSERT_EQ(lib.control->GetNotice(i, &record), 0u);
    EXPECT_STREQ(record.label, expected[i]) << i;
  }
  EXPECT_EQ(Count(lib.control->GetPromptCount), 0u);
}

TEST_F(PinDialogTest, ClearDropsScriptedAnswersAndRecords) {
  // The steps up to Clear leave one item of each kind behind: a prompt record, an unused answer, a
  // notice and a parent-window call.
  ASSERT_EQ(lib.control->QueuePin("1234"), 0u);
  GuardedPinBuffer buffer;
  DLG_PIN_BUFFER descriptor = buffer.Descriptor();
  ASSERT_EQ(lib.Prompt(&request, &descriptor), 0u);
  ASSERT_EQ(lib.control->QueuePin("5678"), 0u);
  lib.ShowPinLocked("Token A");
  lib.SetParentWindow(0, FakeWindow(0x77), 4);

  ASSERT_EQ(lib.control->Clear(), 0u);
  EXPECT_EQ(Count(lib.control->GetPromptCount), 0u);
  EXPECT_EQ(Count(lib.control->GetNoticeCount), 0u);
  EXPECT_EQ(Count(lib.control->GetParentWindowCallCount), 0u);
  descriptor = buffer.Descriptor();
  // Had "5678" survived Clear, this prompt would return 0 with that PIN.
  EXPECT_EQ(lib.Prompt(&request, &descriptor), DLG_STATUS_CANCELLED);
}

TEST_F(PinDialogTest, BadArgumentsAreRefusedWithoutTakingAnAnswer) {
  ASSERT_EQ(lib.control->QueuePin("1234"), 0u);
  GuardedPinBuffer buffer;
  DLG_PIN_BUFFER descriptor = buffer.Descriptor();
  EXPECT_NE(lib.Prompt(nullptr, &descriptor), 0u);
  EXPECT_EQ(descriptor.length, 0u);
  EXPECT_NE(lib.Prompt(&request, nullptr), 0u);
  DLG_PIN_BUFFER noBuffer{nullptr, 32};
  EXPECT_NE(lib.Prompt(&request, &noBuffer), 0u);
  // The length is set to 0 even when there is no buffer, so a caller that looks only at the length
  // sees an empty PIN.
  EXPECT_EQ(noBuffer.length, 0u);
  EXPECT_TRUE(buffer.GuardsIntact());
  EXPECT_TRUE(buffer.HoldsNoPin());

  // If one of the three refused calls had consumed the queued answer, this prompt would find the
  // queue empty and cancel.
  descriptor = buffer.Descriptor();
  ASSERT_EQ(lib.Prompt(&request, &descriptor), 0u);
  EXPECT_EQ(buffer.Text(descriptor.length), "1234");
}

TEST_F(PinDialogTest, ControlInterfaceRefusesBadArguments) {
  EXPECT_EQ(lib.control->version, DLG_TEST_CONTROL_VERSION);
  EXPECT_EQ(lib.control->QueuePin(nullptr), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  // A prompt reports success as 0, so 0 cannot be queued as a cancel status.
  EXPECT_EQ(lib.control->QueueCancel(0), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(lib.control->GetPromptCount(nullptr),
            static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  DLG_PROMPT_RECORD prompt{};
  // SetUp has just cleared the records, so index 0 is already past the end.
  EXPECT_EQ(lib.control->GetPrompt(0, &prompt), static_cast<uint32_t>(ERROR_NO_MORE_ITEMS));
  // With no records and a null pointer both errors would apply; the null pointer has to win.
  EXPECT_EQ(lib.control->GetPrompt(0, nullptr), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  DLG_NOTICE_RECORD notice{};
  EXPECT_EQ(lib.control->GetNotice(0, &notice), static_cast<uint32_t>(ERROR_NO_MORE_ITEMS));
  DLG_PARENT_WINDOW_CALL call{};
  EXPECT_EQ(lib.control->GetParentWindowCall(0, &call),
            static_cast<uint32_t>(ERROR_NO_MORE_ITEMS));
}

TEST_F(PinDialogTest, PromptsOnManyThreadsEachTakeOneAnswer) {
  const int kThreads = 8;
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(lib.control->QueuePin(("pin-" + std::to_string(i)).c_str()), 0u);
  }
  // The vector has its full size before the threads start and each thread writes only its own
  // element, so no lock is needed. An element stays empty if its prompt fails.
  std::vector<std::string> answers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([this, i, &answers] {
      GuardedPinBuffer buffer;
      DLG_PIN_BUFFER descriptor = buffer.Descriptor();
      if (lib.Prompt(&request, &descriptor) == 0) answers[i] = buffer.Text(descriptor.length);
    });
  }
  for (std::thread& t : threads) t.join();
  // Which thread gets which answer is open, so only the set is compared: 8 distinct strings mean
  // that no answer was handed out twice, and the check for "" catches a failed prompt.
  const std::set<std::string> distinct(answers.begin(), answers.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(distinct.count(""), 0u);
  EXPECT_EQ(Count(lib.control->GetPromptCount), static_cast<uint32_t>(kThreads));
}

}  // namespace
