/*
 * Runs the helper program beside the test executable, with its stdout and stderr on two pipes, and
 * returns the text and the exit code. The parent reads both pipes to their end and only then waits
 * for the child. If a pipe or the start fails, the result keeps its exit code of -1.
 */
#include "child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

extern char** environ;

namespace {

// Appends until read gives 0 at the end of the stream or -1 on an error. The end comes only once
// every write end of the pipe is closed.
void ReadAll(int fd, std::string& text) {
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
}

}  // namespace

std::string TestFolder() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length. For
  // "/a/b/test" the folder is "/a/b".
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string exe(path, static_cast<size_t>(length));
  return exe.substr(0, exe.rfind('/'));
}

ChildResult RunHelper(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment) {
  ChildResult result;
  const std::string helper = TestFolder() + "/platform_test_helper";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), environment.begin(), environment.end());

  std::vector<char*> argv{const_cast<char*>(helper.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // The pointers are taken only now that `env` is complete, because a growing vector moves its
  // strings.
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int out[2], err[2];
  if (::pipe(out) != 0) return result;
  if (::pipe(err) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // Runs in the child after the two dup2 actions, which still need the write ends.
  for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid;
  const int spawned =
      posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent's write ends are closed next and before any reading, or ReadAll would wait for ever
  // for the end of the stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned == 0) {
    // The helper writes a few lines at most, far below a pipe's capacity, so reading
    // one pipe after the other cannot stall it.
    ReadAll(out[0], result.output);
    ReadAll(err[0], result.errors);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and leaves the -1.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  }
  ::close(out[0]);
  ::close(err[0]);
  return result;
}
