/*
 * Gives the tool its system services on POSIX: environment, files, child processes and the choice
 * of registry file. Programs run in one of two ways: RunProgram waits and collects the output,
 * while StartProgram returns at once with a process id that FinishProgram later waits for or
 * kills. Both go through Spawn, which hands the child this process's environment, so a registry
 * chosen with UsePrivateRegistry also reaches programs started afterwards. Windows-only services
 * answer with a fixed false here.
 */
#include "tools/ksptool/host_system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace host_system {

namespace {

const char kRegistryVariable[] = "QZR_REGISTRY";

bool WriteAll(int fd, const std::string& contents) {
  size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from where it stopped.
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Starts the program with its standard streams as `actions` set them (then destroyed);
// 0 when it could not be started.
pid_t Spawn(const std::vector<std::string>& arguments, posix_spawn_file_actions_t& actions) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : 0;
}

}  // namespace

void UseBinaryStandardStreams() {}

bool SetEnvironment(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

// An unset variable and an empty one give the same result, which DescribeRegistry treats as no
// registry file.
std::string GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

bool HasControllingTerminal() {
  // /dev/tty opens only when the process has a controlling terminal, even if its standard streams
  // are redirected.
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool IsWine() { return false; }

// The stand-in of GetModuleFileNameW writes backslashes, as Windows does.
std::string DisplayPath(const std::string& modulePath) {
  std::string path = modulePath;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

bool WritePrivateFile(const std::string& path, const std::string& contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // An existing file keeps its mode through O_CREAT; narrow it as well.
  const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, contents);
  // close comes first in the condition so that the descriptor is released even after a failed
  // write. Its result counts because some write errors show up only there.
  return ::close(fd) == 0 && written;
}

ProgramRun RunProgram(const std::vector<std::string>& arguments) {
  ProgramRun run;
  if (arguments.empty()) return run;
  int pipeFds[2];
  // O_CLOEXEC keeps the original pipe ends out of the child; the copies made by adddup2 stay open
  // there as its output and error streams.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  const pid_t pid = Spawn(arguments, actions);
  ::close(pipeFds[1]);
  if (pid != 0) {
    char buffer[4096];
    ssize_t n;
    // read reports the end only when no write end is open, so the parent's own copy is closed
    // before this loop. Reading comes before waitpid because a child that fills the pipe would
    // block, and neither side would go on.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
      run.output.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // posix_spawnp reports a missing program as exit code 127 of the child.
    run.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    // A child ended by a signal has no exit code and gets -1, so it cannot pass for a success.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(pipeFds[0]);
  return run;
}

// Output goes to a file because nobody reads a pipe while the program runs. A result above 0
// should be passed to FinishProgram, which also collects the ended child; 0 means it was not
// started.
long StartProgram(const std::vector<std::string>& arguments, const std::string& outputFile) {
  if (arguments.empty()) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Sharing one open file gives both streams a common position, so they do not overwrite each
  // other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  return static_cast<long>(Spawn(arguments, actions));
}

bool FinishProgram(long program, int milliseconds) {
  // Zero or a negative number would make waitpid and kill address a group of processes instead of
  // one.
  if (program <= 0) return false;
  const pid_t pid = static_cast<pid_t>(program);
  // Polls every 50 ms, the limit included: 100 gives checks at 0, 50 and 100. True means the
  // program ended by itself, whatever its exit code; its id is then used up. Otherwise it is
  // killed and collected, so that no zombie stays.
  for (int waited = 0; waited <= milliseconds; waited += 50) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    ::usleep(50 * 1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

std::string DescribeRegistry(std::string* problem) {
  const std::string file = GetEnvironment(kRegistryVariable);
  // Clearing first means a non-empty `problem` comes from this call alone; the returned
  // description is filled in either way.
  problem->clear();
  if (file.empty()) {
    *problem =
        "QZR_REGISTRY is not set, so the registry exists only inside this process; set it "
        "to the registry file the provider reads";
    return "the registry stand-in in memory";
  }
  return "the registry file " + file + " (QZR_REGISTRY)";
}

bool UsePrivateRegistry(const std::string& path) { return SetEnvironment(kRegistryVariable, path); }

bool HasUserCertificateStore() { return false; }

bool LinkCertificateToKey(const std::vector<unsigned char>&, const std::string&, const std::string&,
                          std::string* problem) {
  *problem = "link-store is for Windows: it writes the current user's certificate store, which "
             "this system has not";
  return false;
}

}  // namespace host_system
