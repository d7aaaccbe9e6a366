#include "tools/ksptool/host_system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace host_system {

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool SetEnvironment(const std::string& name, const std::string& value) {
  // The C runtime keeps its own copy of the environment for getenv (the software token
  // reads it); the PIN dialog reads the process's block. Both must change.
  const std::string assignment = name + "=" + value;
  return _putenv(assignment.c_str()) == 0 &&
         SetEnvironmentVariableA(name.c_str(), value.c_str()) != FALSE;
}

std::string GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

// The PIN dialog of Windows is a window, never a terminal prompt; where no window can be
// shown (a service, Wine without a display) only the PIN file works, so the demo always
// gives the PIN that way here.
bool HasControllingTerminal() { return false; }

bool IsWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string DisplayPath(const std::string& modulePath) { return modulePath; }

bool WritePrivateFile(const std::string& path, const std::string& contents) {
  // The demo's folder lies in the user's own temporary folder, which only that user
  // and the administrators may read.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       std::fclose);
  if (!file) return false;
  return std::fwrite(contents.data(), 1, contents.size(), file.get()) == contents.size() &&
         std::fflush(file.get()) == 0;
}

// Other programs (the OpenSSL command line) are not run from the Windows build: the
// checks it would make are done with libgcrypt inside ksptool.
ProgramRun RunProgram(const std::vector<std::string>&) { return ProgramRun(); }

long StartProgram(const std::vector<std::string>&, const std::string&) { return 0; }

bool FinishProgram(long, int) { return false; }

std::string DescribeRegistry(std::string* problem) {
  problem->clear();
  return "HKEY_LOCAL_MACHINE of this machine's registry";
}

bool UsePrivateRegistry(const std::string&) { return false; }

}  // namespace host_system
