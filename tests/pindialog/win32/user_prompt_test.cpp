// The prompt and the notice as a user meets them on Windows: the modal dialog, driven by
// a second thread as a user would, and the PIN file when one is named.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dialog_library.h"

namespace {

// Windows gives this window class to dialog boxes and message boxes alike, so one search serves
// both the PIN dialog and the locked notice.
const wchar_t kDialogClass[] = L"#32770";

std::wstring TextOf(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// EnumThreadWindows calls this for each top-level window of the thread, and `param` carries the
// address of the caller's HWND. TRUE goes on to the next window and FALSE ends the search with the
// match stored. A hidden dialog is passed over, because it may still be setting itself up.
BOOL CALLBACK FindVisibleDialog(HWND window, LPARAM param) {
  if (ClassOf(window) != kDialogClass || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(param) = window;
  return FALSE;
}

// The visible dialog of `threadId`, once it is up, or null after the patience is spent
// or when `finished` says the call that would show it has returned.
HWND WaitForDialog(DWORD threadId, const std::atomic<bool>& finished) {
  // The steady clock keeps the ten seconds right even if the system time is changed. With a look
  // every 20 ms this makes 500 looks at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    HWND found = nullptr;
    EnumThreadWindows(threadId, FindVisibleDialog, reinterpret_cast<LPARAM>(&found));
    if (found) return found;
    Sleep(20);
  }
  // A dialog that is up but cannot be found would wait for ever: ending the thread's
  // message loop ends its modal loop too.
  if (!finished) PostThreadMessageW(threadId, WM_QUIT, 0, 0);
  return nullptr;
}

// Where a desktop is promised (the null-display prefix), a missing dialog is a fault.
bool DesktopExpected() {
  // With no buffer the call returns the size needed, terminating zero included, so the value "1"
  // gives 2 and an unset variable gives 0. Only the presence of the variable counts, not its
  // value.
  return GetEnvironmentVariableW(L"QZR_EXPECT_DESKTOP", nullptr, 0) > 0;
}

std::vector<HWND> ChildrenOf(HWND dialog, const wchar_t* className) {
  std::vector<HWND> children;
  // Each search starts after the child found last, and a null start means the first child. Only
  // direct children of the dialog are found.
  for (HWND child = FindWindowExW(dialog, nullptr, className, nullptr); child;
       child = FindWindowExW(dialog, child, className, nullptr)) {
    children.push_back(child);
  }
  return children;
}

std::wstring AllStaticTexts(HWND dialog) {
  std::wstring all;
  // The line break keeps the texts of two controls apart, so a phrase searched for later cannot
  // match across their border.
  for (HWND text : ChildrenOf(dialog, L"Static")) all += TextOf(text) + L"\n";
  return all;
}

// What the user does in the dialog, run on a second thread once the dialog is up.
using UserActions = std::function<void(HWND dialog)>;

// The defaults describe a run in which nothing happened. The status starts at a value other than
// 0, so it cannot pass for success.
struct DialogRun {
  bool dialogShown = false;
  uint32_t status = 0xFFFFFFFF;
  std::string pin;
  bool guardsIntact = false;
  bool holdsNoPin = false;
};

class DialogPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(lib.control, nullptr) << "qzrdlgs1 did not load, error " << GetLastError();
    // A PIN file left in the environment would be read instead of showing the dialog, so it is
    // removed before each test.
    SetEnvironmentVariableW(L"QZR_PIN_FILE", nullptr);
    ASSERT_EQ(lib.control->Clear(), 0u);
    ASSERT_EQ(lib.control->SetHeadless(0), 0u);
  }
  // Goes back to headless mode, so that later tests in the same process do not open windows by
  // accident.
  void TearDown() override {
    lib.control->SetHeadless(1);
    SetEnvironmentVariableW(L"QZR_PIN_FILE", nullptr);
  }

  // Prompts on this thread while `actions` plays the user on another.
  DialogRun Prompt(const DLG_PIN_REQUEST& request, const UserActions& actions) {
    DialogRun run;
    std::atomic<bool> finished{false};
    const DWORD threadId = GetCurrentThreadId();
    // lib.Prompt blocks this thread for as long as the dialog is open, so the user's part has to
    // run on another. That thread writes into `run` and into whatever `actions` captures, so these
    // may be read only after the join.
    std::thread user([&] {
      HWND dialog = WaitForDialog(threadId, finished);
      if (!dialog) return;
      run.dialogShown = true;
      actions(dialog);
    });
    GuardedPinBuffer buffer;
    DLG_PIN_BUFFER descriptor = buffer.Descriptor();
    run.status = lib.Prompt(&request, &descriptor);
    // Must come before the join. When the call returns without a dialog, as with a PIN file, the
    // user thread is still polling and would otherwise hold the join for up to ten seconds.
    finished = true;
    user.join();
    run.pin = buffer.Text(descriptor.length);
    run.guardsIntact = buffer.GuardsIntact();
    run.holdsNoPin = buffer.HoldsNoPin();
    return run;
  }

  const DialogLibrary& lib = TheDialogLibrary();
};

// SendMessageW returns only after the dialog's own thread has handled the click, so the next
// statement already sees its effect. The zero high word of the command is BN_CLICKED.
void Press(HWND dialog, int button) { SendMessageW(dialog, WM_COMMAND, button, 0); }

// Replaces the whole content of the first edit field, so a second call overwrites what was typed
// before instead of adding to it.
void Type(HWND dialog, const wchar_t* text) {
  const std::vector<HWND> edits = ChildrenOf(dialog, L"Edit");
  if (!edits.empty()) SetWindowTextW(edits[0], text);
}

// A macro and not a function, because ASSERT_FALSE and GTEST_SKIP return from the function they
// stand in, which has to be the test itself.
#define SKIP_WITHOUT_DESKTOP(what, missing)                            \
  if (missing) {                                                       \
    ASSERT_FALSE(DesktopExpected()) << what << " showed no window";    \
    GTEST_SKIP() << what << " shows no window here (no desktop)";      \
  }

TEST_F(DialogPromptTest, DialogTakesTheTypedPinAndBelongsToTheParentWindow) {
  // The window is never shown and is not of the dialog class, so WaitForDialog cannot take it for
  // the dialog although both belong to this thread.
  HWND parent = CreateWindowExW(0, L"STATIC", L"qzrdlgs1 test owner", WS_OVERLAPPEDWINDOW, 0,
                                0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  SKIP_WITHOUT_DESKTOP("CreateWindowExW", parent == nullptr);
  lib.SetParentWindow(0, parent, 4);
  HWND owner = nullptr;
  bool ownerDisabled = false;
  bool passwordField = false;
  std::wstring texts;
  const DLG_PIN_REQUEST request = MakeRequest("Card A", 4, 8, 0, 1, 0);
  const DialogRun run = Prompt(request, [&](HWND dialog) {
    // All of this is read before OK is pressed, since the dialog is gone and its owner enabled
    // again afterwards. The checks wait until Prompt has joined the user thread.
    owner = GetWindow(dialog, GW_OWNER);
    ownerDisabled = !IsWindowEnabled(parent);
    const std::vector<HWND> edits = ChildrenOf(dialog, L"Edit");
    passwordField = edits.size() == 1 && (GetWindowLongW(edits[0], GWL_STYLE) & ES_PASSWORD);
    texts = AllStaticTexts(dialog);
    Type(dialog, L"8642");
    Press(dialog, IDOK);
  });
  // Comes before the skip macro, which may leave the test and would then leave the window behind.
  // The later checks compare only the handle's value.
  DestroyWindow(parent);
  SKIP_WITHOUT_DESKTOP("DialogBoxIndirectParamW", !run.dialogShown);
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.pin, "8642");
  EXPECT_TRUE(run.guardsIntact);
  EXPECT_EQ(owner, parent);
  EXPECT_TRUE(ownerDisabled) << "a modal dialog disables its owner";
  EXPECT_TRUE(passwordField);
  for (const wchar_t* shown : {L"Enter the PIN of the token \"Card A\".",
                               L"The PIN was not accepted.", L"Only a few tries are left.",
                               L"This is the last try: a wrong PIN locks the token.",
                               L"The PIN has 4 to 8 characters."}) {
    EXPECT_NE(texts.find(shown), std::wstring::npos) << ::testing::PrintToString(shown);
  }
  EXPECT_EQ(lib.LastPrompt().parentWindow, parent);
}

TEST_F(DialogPromptTest, DialogKeepsAskingUntilTheLengthFitsAndCancelLeavesNoPin) {
  const DLG_PIN_REQUEST request = MakeRequest("Card A", 4, 8, 1, 0, 1);
  bool stillOpenAfterShortPin = false;
  const DialogRun typed = Prompt(request, [&](HWND dialog) {
    Type(dialog, L"12");
    Press(dialog, IDOK);
    // "12" is shorter than the minimum of 4, so OK must leave the dialog open. Press has waited
    // for the click to be handled, so the answer is final here.
    stillOpenAfterShortPin = IsWindowVisible(dialog);
    Type(dialog, L"8642");
    Press(dialog, IDOK);
  });
  SKIP_WITHOUT_DESKTOP("DialogBoxIndirectParamW", !typed.dialogShown);
  EXPECT_TRUE(stillOpenAfterShortPin);
  EXPECT_EQ(typed.status, 0u);
  EXPECT_EQ(typed.pin, "8642");

  const DialogRun cancelled = Prompt(request, [](HWND dialog) {
    // A PIN that would be accepted is typed first, so the empty result shows that Cancel drops it.
    Type(dialog, L"8642");
    Press(dialog, IDCANCEL);
  });
  EXPECT_TRUE(cancelled.dialogShown);
  EXPECT_EQ(cancelled.status, DLG_STATUS_CANCELLED);
  EXPECT_EQ(cancelled.pin, "");
  EXPECT_TRUE(cancelled.holdsNoPin);
  EXPECT_TRUE(cancelled.guardsIntact);
}

TEST_F(DialogPromptTest, NamedPinFileIsReadInsteadOfShowingTheDialog) {
  char folder[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
  // The process id keeps test runs that go on at the same time from sharing one file.
  const std::string path = std::string(folder) + "qzrdlgs1-pin-" +
                           std::to_string(GetCurrentProcessId()) + ".txt";
  struct Case {
    const char* name;
    std::string content;
    bool accepted;
    std::string pin;
  };
  // Thirty-two characters are the most a file's PIN may have: 32 pass and 33 are refused. The 32
  // pass although the request asks for 4 to 8, so that range is not applied to the file.
  const std::string longest(32, '7');
  const Case cases[] = {
      {"first line", "2468\nsecond\n", true, "2468"},
      {"windows line end", "1357\r\nx\r\n", true, "1357"},
      {"thirty-two", longest + "\r\n", true, longest},
      {"too long", longest + "7\r\n", false, ""},
      {"empty file", "", false, ""},
  };
  const DLG_PIN_REQUEST request = MakeRequest("Card A", 4, 8, 1, 0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of the statement, so the content is written before
    // the prompt reads it. Binary mode keeps "\n" from turning into "\r\n", which would make the
    // first two cases alike.
    std::ofstream(path, std::ios::binary) << c.content;
    ASSERT_TRUE(SetEnvironmentVariableA("QZR_PIN_FILE", path.c_str()));
    // Cancel is only a way out: should a dialog open after all, the test fails on `dialogShown`
    // instead of hanging.
    const DialogRun run = Prompt(request, [](HWND dialog) { Press(dialog, IDCANCEL); });
    EXPECT_FALSE(run.dialogShown);
    EXPECT_EQ(run.status == 0, c.accepted) << run.status;
    EXPECT_EQ(run.pin, c.pin);
    EXPECT_TRUE(run.guardsIntact);
  }
  DeleteFileA(path.c_str());
  // The variable now names a file that no longer exists. The prompt must fail then and not fall
  // back to the dialog.
  ASSERT_TRUE(SetEnvironmentVariableA("QZR_PIN_FILE", path.c_str()));
  const DialogRun missing = Prompt(request, [](HWND dialog) { Press(dialog, IDCANCEL); });
  EXPECT_FALSE(missing.dialogShown);
  EXPECT_NE(missing.status, 0u);
  EXPECT_TRUE(missing.holdsNoPin);
}

TEST_F(DialogPromptTest, PinLockedNoticeIsAMessageBox) {
  std::atomic<bool> finished{false};
  const DWORD threadId = GetCurrentThreadId();
  std::wstring texts;
  bool shown = false;
  std::thread user([&] {
    HWND box = WaitForDialog(threadId, finished);
    if (!box) return;
    shown = true;
    // The caption is the box's own text while the message sits in a static child, so both are
    // joined for the two searches below.
    texts = TextOf(box) + L"\n" + AllStaticTexts(box);
    Press(box, IDOK);
  });
  // Blocks until the user thread presses OK, or returns at once where no box can be shown.
  // `finished` then releases the thread, as in Prompt.
  lib.ShowPinLocked("Card A");
  finished = true;
  user.join();
  SKIP_WITHOUT_DESKTOP("MessageBoxW", !shown);
  EXPECT_NE(texts.find(L"The PIN of the token \"Card A\" is locked."), std::wstring::npos);
  EXPECT_NE(texts.find(L"Token PIN locked"), std::wstring::npos);
}

}  // namespace
