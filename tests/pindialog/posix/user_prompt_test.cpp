// The prompt and the notice as a user meets them on Linux: on the controlling terminal,
// typed into a pseudo-terminal, and without any terminal through the PIN file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "posix/child.h"
#include "dialog_library.h"

namespace {

// The modes belong to the terminal and not to a descriptor, so opening /dev/tty afresh shows the
// state the prompt left behind. Without a controlling terminal the open fails and the answer is
// false, so only tests with a live terminal may rely on it.
bool TerminalIsRestored() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  termios mode{};
  const bool ok = ::tcgetattr(fd, &mode) == 0;
  ::close(fd);
  const tcflag_t wanted = ECHO | ICANON | ISIG;
  return ok && (mode.c_lflag & wanted) == wanted;
}

// Runs in the child: the library as it is when nothing is scripted.
ChildReport PromptOnce(const DLG_PIN_REQUEST& request) {
  const DialogLibrary& lib = TheDialogLibrary();
  // The fork copies whatever mode and queued answers the test process had, so both are reset
  // before the prompt; a leftover answer could otherwise stand in for the user's.
  lib.control->SetHeadless(0);
  lib.control->Clear();
  GuardedPinBuffer buffer;
  DLG_PIN_BUFFER descriptor = buffer.Descriptor();
  ChildReport report;
  report.status = lib.Prompt(&request, &descriptor);
  report.length = descriptor.length;
  std::copy(buffer.Pin(), buffer.Pin() + DLG_PIN_BUFFER_SIZE, report.pin);
  report.guardsIntact = buffer.GuardsIntact();
  report.holdsNoPin = buffer.HoldsNoPin();
  report.terminalRestored = TerminalIsRestored();
  return report;
}

// The report keeps its default values because only its arrival matters: it sets `reported`, while
// the text is checked in the captured output.
ChildReport ShowNotice(const char* label) {
  const DialogLibrary& lib = TheDialogLibrary();
  lib.control->SetHeadless(0);
  lib.ShowPinLocked(label);
  return ChildReport();
}

// The process id keeps test runs side by side from sharing a file, while a second call with the
// same name replaces the content. The stream is a temporary, so the file is closed before the path
// is returned and a child can read it in full.
std::string WriteFile(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + "qzrdlgs1-" + std::to_string(::getpid()) +
                           "-" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// The default length 0xFFFFFFFF, or any other above 32, would read past the array, so it becomes a
// text that matches no expected PIN.
std::string ReportedPin(const ChildReport& report) {
  return report.length <= DLG_PIN_BUFFER_SIZE ? std::string(report.pin, report.length)
                                              : std::string("<bad length>");
}

class UserPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This also loads the library in the parent, so each forked child inherits it loaded and does
    // not run Load again.
    ASSERT_NE(TheDialogLibrary().control, nullptr) << "qzrdlgs1 did not load";
  }
  const DLG_PIN_REQUEST request = MakeRequest("Card A", 4, 8, 1, 0, 1);
};

struct TypingCase {
  const char* name;
  std::vector<TerminalStep> steps;
  bool hangUp;
  uint32_t status;
  std::string pin;
  std::string shown;  // a text the terminal must show besides the prompt
};

TEST_F(UserPromptTest, TerminalTakesTheTypedPinWithEchoOff) {
  // In "backspace", \x7f removes the x, so 86x becomes 86 and then 8642; in "kill line", \x15
  // drops 999 before the real PIN. "too short" enters 2 characters against a minimum of 4 and gets
  // a second prompt. "too long" keeps the first 8 of 10 digits and expects a bell. The literals
  // are split after an escape because the digits that follow would otherwise be read as part of
  // the hex number.
  const TypingCase cases[] = {
      {"typed", {{"PIN: ", "8642\r"}}, false, 0, "8642", ""},
      {"backspace", {{"PIN: ", "86x\x7f" "42\r"}}, false, 0, "8642", ""},
      {"kill line", {{"PIN: ", "999\x15" "8642\r"}}, false, 0, "8642", ""},
      {"too short", {{"PIN: ", "12\r"}, {"PIN: ", "8642\r"}}, false, 0, "8642",
       "The PIN has 4 to 8 characters."},
      {"too long", {{"PIN: ", "1234567890\r"}}, false, 0, "12345678", "\a"},
      {"interrupt", {{"PIN: ", "86\x03"}}, false, DLG_STATUS_CANCELLED, "", ""},
      {"escape", {{"PIN: ", "86\x1b"}}, false, DLG_STATUS_CANCELLED, "", ""},
      {"end of file", {{"PIN: ", "\x04"}}, false, DLG_STATUS_CANCELLED, "", ""},
      {"hang up", {{"PIN: ", "86"}}, true, DLG_STATUS_CANCELLED, "", ""},
  };
  // The terminal comes first even when a PIN file is named.
  const std::string ignoredFile = WriteFile("ignored", "0000\n");
  for (const TypingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChildSession session;
    session.withTerminal = true;
    session.steps = c.steps;
    session.hangUpAfterSteps = c.hangUp;
    session.pinFileSet = true;
    session.pinFile = ignoredFile;
    const ChildResult result = RunInChild(session, [this] { return PromptOnce(request); });
    ASSERT_TRUE(result.reported) << result.terminalOutput;
    EXPECT_EQ(result.report.status, c.status);
    EXPECT_EQ(ReportedPin(result.report), c.pin);
    EXPECT_TRUE(result.report.guardsIntact);
    if (c.status != 0) {
      EXPECT_TRUE(result.report.holdsNoPin);
    }
    // After a hang-up the terminal is gone and cannot be asked for its modes.
    if (!c.hangUp) {
      EXPECT_TRUE(result.report.terminalRestored);
    }
    const std::string& shown = result.terminalOutput;
    EXPECT_NE(shown.find("Enter the PIN of the token \"Card A\"."), std::string::npos) << shown;
    // Cases without an extra text pass here, since an empty string is found at position 0.
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    // For the same reason an empty PIN has to be left out, as it would look like an echo.
    if (!c.pin.empty()) {
      EXPECT_EQ(shown.find(c.pin), std::string::npos) << "echoed: " << shown;
    }
  }
}

TEST_F(UserPromptTest, TerminalShowsTheWarningsOfTheRequest) {
  // The order has to match the columns of `shown` in the cases below.
  const char* warnings[] = {"The PIN was not accepted.", "Only a few tries are left.",
                            "This is the last try: a wrong PIN locks the token."};
  struct Case {
    uint8_t triesNotLow, finalTry, firstPrompt;
    bool shown[3];
  };
  // The first warning goes with firstPrompt 0, the second with triesNotLow 0 and the third with
  // finalTry 1, each independent of the others. Thus {0, 0, 1} shows only the second, and {0, 1,
  // 0} shows all three.
  const Case cases[] = {{1, 0, 1, {false, false, false}},
                        {0, 1, 0, {true, true, true}},
                        {0, 0, 1, {false, true, false}},
                        {1, 1, 1, {false, false, true}},
                        {1, 0, 0, {true, false, false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.triesNotLow) << int(c.finalTry)
                                      << int(c.firstPrompt));
    const DLG_PIN_REQUEST flagged =
        MakeRequest("Card A", 4, 8, c.triesNotLow, c.finalTry, c.firstPrompt);
    ChildSession session;
    session.withTerminal = true;
    session.steps = {{"PIN: ", "8642\r"}};
    const ChildResult result = RunInChild(session, [&] { return PromptOnce(flagged); });
    ASSERT_TRUE(result.reported);
    EXPECT_EQ(result.report.status, 0u);
    for (int i = 0; i < 3; ++i) {
      // Comparing both ways makes a warning that should be absent fail as well.
      EXPECT_EQ(result.terminalOutput.find(warnings[i]) != std::string::npos, c.shown[i])
          << warnings[i];
    }
  }
}

TEST_F(UserPromptTest, LabelCannotSendControlSequencesToTheTerminal) {
  // The literal is split before B because B is a hex digit and would be taken into the \x07
  // escape.
  const DLG_PIN_REQUEST hostile = MakeRequest("Card\x1b]0;x\x07" "B", 4, 8, 1, 0, 1);
  ChildSession session;
  session.withTerminal = true;
  // Escape cancels the prompt, which is enough here, as the label has been shown by then.
  session.steps = {{"PIN: ", "\x1b"}};
  const ChildResult result = RunInChild(session, [&] { return PromptOnce(hostile); });
  ASSERT_TRUE(result.reported);
  // Each of the two control bytes becomes one question mark, while the printable characters
  // between them stay.
  EXPECT_NE(result.terminalOutput.find("\"Card?]0;x?B\""), std::string::npos)
      << result.terminalOutput;
  // This also fails if the Escape typed as the answer is echoed.
  EXPECT_EQ(result.terminalOutput.find('\x1b'), std::string::npos);
}

TEST_F(UserPromptTest, WithoutTerminalThePinComesFromTheFirstLineOfThePinFile) {
  struct Case {
    const char* name;
    std::string content;
    bool accepted;
    std::string pin;
  };
  // A PIN from the file is measured against the 32-byte buffer and not against the request's
  // maximum of 8: 32 characters are accepted, while 33 are refused and not cut as a scripted
  // answer would be.
  const std::string longest(32, '7');
  const Case cases[] = {
      {"first line", "2468\nsecond\n", true, "2468"},
      {"windows line end", "1357\r\nx\r\n", true, "1357"},
      {"no line end", "9999", true, "9999"},
      {"thirty-two", longest + "\n", true, longest},
      {"too long", longest + "7\n", false, ""},
      {"empty file", "", false, ""},
      {"empty first line", "\n1234\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildSession session;
    // withTerminal stays false, so the child has no terminal to ask and the file is used.
    session.pinFileSet = true;
    session.pinFile = WriteFile("pin", c.content);
    const ChildResult result = RunInChild(session, [this] { return PromptOnce(request); });
    ASSERT_TRUE(result.reported);
    EXPECT_EQ(result.report.status == 0, c.accepted) << result.report.status;
    // A refused file has to report length 0, since ReportedPin must then give an empty string.
    EXPECT_EQ(ReportedPin(result.report), c.pin);
    EXPECT_TRUE(result.report.guardsIntact);
    if (!c.accepted) {
      EXPECT_TRUE(result.report.holdsNoPin);
    }
  }
}

TEST_F(UserPromptTest, WithoutTerminalOrPinFileThePromptFails) {
  ChildSession missing;
  missing.pinFileSet = true;
  missing.pinFile = ::testing::TempDir() + "qzrdlgs1-no-such-file";
  // With pinFileSet false the child removes QZR_PIN_FILE, so a value in the tester's own
  // environment has no effect.
  ChildSession unset;
  for (const ChildSession* session : {&missing, &unset}) {
    SCOPED_TRACE(session->pinFileSet ? "missing file" : "no QZR_PIN_FILE");
    const ChildResult result = RunInChild(*session, [this] { return PromptOnce(request); });
    ASSERT_TRUE(result.reported);
    EXPECT_NE(result.report.status, 0u);
    EXPECT_EQ(result.report.length, 0u);
    EXPECT_TRUE(result.report.holdsNoPin);
  }
  // Only the unset variable has its exact status checked; for a missing file any nonzero status
  // will do.
  const ChildResult result = RunInChild(unset, [this] { return PromptOnce(request); });
  EXPECT_EQ(result.report.status, DLG_STATUS_CANCELLED);
}

TEST_F(UserPromptTest, PinLockedNoticeGoesToTheTerminalOrElseToStandardError) {
  const std::string text = "The PIN of the token \"Card A\" is locked.";
  ChildSession withTerminal;
  withTerminal.withTerminal = true;
  // The session has no steps because the notice waits for no key; the parent only collects the
  // output.
  const ChildResult onTerminal = RunInChild(withTerminal, [] { return ShowNotice("Card A"); });
  ASSERT_TRUE(onTerminal.reported);
  EXPECT_NE(onTerminal.terminalOutput.find(text), std::string::npos);
  // The notice goes to one place only: once shown on the terminal, it must not appear on standard
  // error too.
  EXPECT_EQ(onTerminal.errorOutput, "");

  // A default session has no terminal, so the notice goes to descriptor 2, which RunChild has
  // connected to the error pipe.
  const ChildResult onError = RunInChild(ChildSession(), [] { return ShowNotice("Card A"); });
  ASSERT_TRUE(onError.reported);
  EXPECT_NE(onError.errorOutput.find(text), std::string::npos);
}

}  // namespace
