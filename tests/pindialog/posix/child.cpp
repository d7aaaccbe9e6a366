/*
 * Forks a child into a session of its own, with or without a pseudo-terminal, runs a piece of a
 * test there and collects its report, its standard error and what it showed. RunInChild creates
 * the pipes and the terminal before the fork, so both sides inherit them. The child goes through
 * RunChild and never returns from it, while the parent plays the user in DriveTerminal until the
 * child has ended. The pipes are read only after that, so what the child writes to them has to fit
 * into a pipe's buffer.
 */
#include "posix/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Shorter than the child's 30-second alarm, so a running parent ends a stuck child first.
const auto kPatience = std::chrono::seconds(15);

// Owns both descriptors. The value -1 marks one that is closed or was never opened, so the
// destructor does not close it again.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (::pipe(fds) != 0) fds[0] = fds[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void CloseWriteEnd() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  std::string ReadAll() {
    std::string text;
    char chunk[512];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof(chunk))) > 0) text.append(chunk, size_t(n));
    return text;
  }
};

[[noreturn]] void RunChild(const ChildSession& session, int master, const char* terminalName,
                           int reportFd, int errorFd,
                           const std::function<ChildReport()>& body) {
  ::alarm(30);  // a prompt that hangs ends the child, never the test run
  ::signal(SIGHUP, SIG_IGN);
  // Only the test holds the terminal's other end, so that closing it is a hang-up.
  if (master >= 0) ::close(master);
  // The new session has no controlling terminal, so /dev/tty cannot be opened in the child unless
  // a terminal is attached below.
  if (::setsid() < 0) ::_exit(10);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(errorFd, 2);
  // The first terminal a session leader opens becomes its controlling terminal.
  if (terminalName && ::open(terminalName, O_RDWR) < 0) ::_exit(11);
  if (session.pinFileSet) {
    ::setenv("QZR_PIN_FILE", session.pinFile.c_str(), 1);
  } else {
    ::unsetenv("QZR_PIN_FILE");
  }
  const ChildReport report = body();
  // Both ends are the same program, so the struct can travel as raw bytes. Leaving through _exit
  // skips the exit handlers and static destructors inherited from the test process.
  const ssize_t written = ::write(reportFd, &report, sizeof(report));
  ::_exit(written == sizeof(report) ? 0 : 12);
}

// Reads what the child shows on its terminal and types the steps' keys, each once its
// text has appeared; returns when the child has ended or the patience is spent.
void DriveTerminal(int master, pid_t child, const ChildSession& session, std::string* output,
                   int* childStatus) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  size_t step = 0;
  // Moves past each text that was found, so two steps that both wait for "PIN: " need two prompts;
  // otherwise the second would match the first prompt again.
  size_t searchFrom = 0;
  bool exited = false;
  while (!exited && std::chrono::steady_clock::now() < deadline) {
    if (master >= 0) {
      pollfd p{master, POLLIN, 0};
      // The 20 ms timeout keeps the loop going round to waitpid and the deadline even when the
      // child is silent.
      if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
        char chunk[512];
        const ssize_t n = ::read(master, chunk, sizeof(chunk));
        if (n > 0) output->append(chunk, size_t(n));
      }
      while (step < session.steps.size()) {
        const size_t at = output->find(session.steps[step].waitFor, searchFrom);
        if (at == std::string::npos) break;
        searchFrom = at + session.steps[step].waitFor.size();
        const std::string& keys = session.steps[step].keys;
        if (::write(master, keys.data(), keys.size()) != ssize_t(keys.size())) break;
        ++step;
      }
      if (step == session.steps.size() && session.hangUpAfterSteps) {
        ::close(master);
        master = -1;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    exited = ::waitpid(child, childStatus, WNOHANG) == child;
  }
  if (!exited) {
    ::kill(child, SIGKILL);
    ::waitpid(child, childStatus, 0);
  }
  if (master < 0) return;
  // What the child wrote just before it ended.
  pollfd p{master, POLLIN, 0};
  char chunk[512];
  ssize_t n;
  // The child has ended, so a zero timeout is enough to fetch what is still buffered.
  while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) &&
         (n = ::read(master, chunk, sizeof(chunk))) > 0) {
    output->append(chunk, size_t(n));
  }
  ::close(master);
}

}  // namespace

ChildResult RunInChild(const ChildSession& session, const std::function<ChildReport()>& body) {
  ChildResult result;
  Pipe report;
  Pipe errors;
  int master = -1;
  const char* terminalName = nullptr;
  if (session.withTerminal) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return result;
    terminalName = ::ptsname(master);
  }
  const pid_t child = ::fork();
  if (child < 0 && master >= 0) ::close(master);
  if (child == 0) RunChild(session, master, terminalName, report.fds[1], errors.fds[1], body);
  // The parent has to give up its own write ends, or ReadAll would wait forever for an end of
  // file.
  report.CloseWriteEnd();
  errors.CloseWriteEnd();
  int status = 0;
  if (child > 0) DriveTerminal(master, child, session, &result.terminalOutput, &status);
  const std::string bytes = report.ReadAll();
  result.errorOutput = errors.ReadAll();
  // A child that was killed, or that left with 10, 11 or 12, counts as not reported, and
  // result.report keeps its defaults.
  if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
      bytes.size() == sizeof(ChildReport)) {
    result.reported = true;
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(&result.report));
  }
  return result;
}
