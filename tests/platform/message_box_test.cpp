/*
 * Checks MessageBoxW in two ways: with answers scripted through the test hooks, and with real
 * terminal input and output in forked children. A child passes the box's return value back as its
 * exit status, which the parent collects with waitpid. The script and the record of shown boxes
 * are state shared by the whole process, so the fixture resets them after each test.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/posix/testing.h"
#include "platform/win32.h"

namespace {

constexpr UINT kInsertTokenBox = MB_OKCANCEL | MB_ICONINFORMATION;

class MessageBox : public ::testing::Test {
 protected:
  void TearDown() override { qzr_testing::ResetMessageBox(); }
};

TEST_F(MessageBox, ScriptedAnswersAreGivenInOrderAndRecorded) {
  ASSERT_TRUE(qzr_testing::MessageBoxCanBeScripted());
  qzr_testing::ScriptMessageBox({IDCANCEL, IDOK});
  EXPECT_EQ(MessageBoxW(nullptr, u"Please insert a token", u"Korvane KSP", kInsertTokenBox), IDCANCEL);
  EXPECT_EQ(MessageBoxW(nullptr, u"Please insert a token", u"Korvane KSP", kInsertTokenBox), IDOK);
  // The call beyond the script returns 0, yet it is still recorded, which is why three boxes are
  // expected below.
  EXPECT_EQ(MessageBoxW(nullptr, u"third", nullptr, MB_OK), 0) << "answers used up: not shown";

  const std::vector<qzr_testing::ShownMessageBox> shown = qzr_testing::ShownMessageBoxes();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, u"Please insert a token");
  EXPECT_EQ(shown[0].caption, u"Korvane KSP");
  EXPECT_EQ(shown[0].type, kInsertTokenBox);
  EXPECT_EQ(shown[0].owner, nullptr);
  EXPECT_EQ(shown[2].caption, u"Error") << "the caption Windows gives a box without one";

  qzr_testing::ScriptMessageBox({IDOK});
  EXPECT_EQ(qzr_testing::ShownMessageBoxes().size(), 0u) << "a new script starts a new record";
  qzr_testing::ResetMessageBox();
  EXPECT_EQ(qzr_testing::ShownMessageBoxes().size(), 0u);
}

// A child in a session of its own has no controlling terminal.
TEST_F(MessageBox, WithoutATerminalTheBoxCannotBeShown) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit so that it does not run the parent's exit handlers or carry on
  // with the remaining tests.
  if (pid == 0) {
    ::setsid();
    ::_exit(MessageBoxW(nullptr, u"text", u"caption", kInsertTokenBox));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 0 is MessageBoxW's failure value; a box that had been answered would give IDOK (1) or
  // IDCANCEL (2).
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct TerminalRun {
  // Stays -1 when the fork fails or the child does not exit normally, so such a run matches no
  // expected answer.
  int answer = -1;
  std::string screen;
};

// Shows a box in a child whose controlling terminal is a pseudo-terminal, types `keys`
// there once the prompt is up, and collects what appeared and the answer.
TerminalRun ShowOnTerminal(UINT type, const std::string& keys) {
  TerminalRun run;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) ::_exit(MessageBoxW(nullptr, u"Please insert a token", u"Korvane KSP", type));
  bool typed = false;
  for (;;) {
    pollfd wait = {master, POLLIN, 0};
    // Five seconds of silence ends the loop, so a box that waits for more input cannot hang the
    // test.
    if (::poll(&wait, 1, 5000) <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the child has gone and the terminal closed
    run.screen.append(buffer, static_cast<size_t>(n));
    // Looks through the whole screen so far, since a prompt may arrive split over several reads. A
    // prompt is recognised by a question mark or a closing bracket followed by a space.
    const bool prompted = run.screen.find("? ") != std::string::npos || run.screen.find("] ") != std::string::npos;
    // The keys go in once; without the flag they would be typed again at each later read, because
    // the prompt stays in the collected screen.
    if (!typed && prompted) {
      typed = ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
  }
  ::close(master);
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) {
    ::kill(pid, SIGKILL);  // it never finished: fail the case, do not hang the run
    ::waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status)) run.answer = WEXITSTATUS(status);
  return run;
}

TEST_F(MessageBox, TerminalAnswers) {
  const struct {
    const char* keys;
    UINT type;
    int answer;
  } kCases[] = {
      {"c\n", kInsertTokenBox, IDCANCEL},
      {"Cancel\n", kInsertTokenBox, IDCANCEL},
      {"\n", kInsertTokenBox, IDOK},
      {"OK\n", kInsertTokenBox, IDOK},
      {"maybe\nc\n", kInsertTokenBox, IDCANCEL},
      {"\x04", kInsertTokenBox, IDCANCEL},  // end of input closes the box
      {"\n", MB_OK, IDOK},
  };
  // The "maybe" case sends two lines at once: the first is no valid answer, so the box has to ask
  // again and take the "c".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.keys);
    const TerminalRun run = ShowOnTerminal(c.type, c.keys);
    EXPECT_EQ(run.answer, c.answer) << run.screen;
    EXPECT_NE(run.screen.find("Korvane KSP"), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("Please insert a token"), std::string::npos) << run.screen;
  }
}

TEST_F(MessageBox, UnsupportedButtonsAreRefused) {
  SetLastError(0);
  EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", 0x4 /* yes/no */), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
