/*
 * Runs a program as a child process and hands back its exit code, standard output and standard
 * error for the tests to examine. RunProcess merges the caller's assignments into this process's
 * environment, sends both output streams to files in the scratch folder, polls until the child
 * ends or the time limit passes, then reads the files back. Changes made with SetTestEnvironment
 * therefore reach children started afterwards, unless the caller's assignments replace them.
 * Program paths are built from the location of the running test executable.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

const auto kPatience = std::chrono::seconds(120);

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "A=1" gives "A"; without an equals sign find returns npos and the whole text is the name.
std::string NameOf(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

}  // namespace

std::string BuildFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length. Two path
  // components are then cut off: "/b/tests/t" becomes "/b/tests" and then "/b".
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "..";
  std::string exe(path, static_cast<size_t>(length));
  std::string tests = exe.substr(0, exe.rfind('/'));
  return tests.substr(0, tests.rfind('/'));
}

bool RunningUnderWine() { return false; }

void SetTestEnvironment(const std::string& name, const std::string& value) {
  if (value.empty()) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

std::string BuiltProgram(const std::string& name) { return BuildFolder() + "/" + name; }

ToolRun RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::string& scratch) {
  ToolRun run;
  const std::string& path = program;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    // An inherited variable that the caller also sets is left out, so the child does not see two
    // entries of one name.
    for (const std::string& added : environment) replaced |= NameOf(added) == NameOf(*e);
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  // The pointer arrays borrow from path, arguments and env, so none of these may change between
  // here and the spawn.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // The file names are fixed and truncated by each run, so two runs must not share a scratch
  // folder at the same time.
  const std::string outPath = scratch + "/stdout.txt";
  const std::string errPath = scratch + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: no controlling terminal, so a PIN prompt can never wait on the
  // developer's terminal; the PIN comes from QZR_PIN_FILE.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return run;

  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!run.timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  // The signal's text goes in first and the child's own standard error is appended below. After a
  // signal or a timeout exitCode keeps the value ToolRun starts with.
  if (!run.timedOut && WIFSIGNALED(status)) run.errors = "killed by signal " + std::to_string(WTERMSIG(status)) + "\n";
  run.output = ReadWhole(outPath);
  run.errors += ReadWhole(errPath);
  return run;
}
