/*
 * Starts a program with CreateProcessW, waits for it and returns its exit code and output.
 * RunProcess builds a quoted command line and a merged environment block, points the standard
 * handles at NUL and at two files in the scratch folder, and reads the files once the process has
 * ended. Files, unlike pipes, need no reader while the program runs. Their names are fixed, so
 * runs that share a scratch folder must follow one another.
 */
#include "tool_process.h"

#include <windows.h>

#include <fstream>
#include <sstream>

namespace {

const DWORD kPatienceMs = 300000;  // Wine starts a process slowly, more so on a busy machine

std::wstring Wide(const std::string& text) {
  // MultiByteToWideChar fails for a length of 0, so empty text is answered here.
  if (text.empty()) return std::wstring();
  const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], count);
  return wide;
}

// The quoting that the C runtime's argument parser undoes.
std::wstring Quoted(const std::wstring& argument) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there the run is doubled and one more escapes
    // the quote. One backslash before a quote becomes 1 * 2 + 1 = 3; before any other character it
    // stays one.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring NameOf(const std::wstring& assignment) {
  // Entries such as "=C:=C:\..." keep their leading "=".
  return assignment.substr(0, assignment.find(L'=', 1));
}

// Builds the block CreateProcessW expects: entries that each end in a NUL, then one more NUL. An
// inherited entry gives way to an addition of the same name, compared without case as Windows
// does.
std::wstring EnvironmentBlock(const std::vector<std::string>& additions) {
  std::vector<std::wstring> added;
  for (const std::string& a : additions) added.push_back(Wide(a));
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry && *entry; entry += wcslen(entry) + 1) {
    bool replaced = false;
    for (const std::wstring& a : added) replaced |= _wcsicmp(NameOf(a).c_str(), NameOf(entry).c_str()) == 0;
    if (!replaced) block.append(entry).push_back(L'\0');
  }
  if (strings) FreeEnvironmentStringsW(strings);
  for (const std::wstring& a : added) block.append(a).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

HANDLE InheritableFile(const std::wstring& path, bool write) {
  // TRUE makes the handle inheritable; without it the child could not use it as a standard stream.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string BuildFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string exe(path, length);
  // Two cuts: C:\build\tests\suite.exe gives C:\build\tests, then C:\build.
  std::string tests = exe.substr(0, exe.find_last_of("\\/"));
  return tests.substr(0, tests.find_last_of("\\/"));
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void SetTestEnvironment(const std::string& name, const std::string& value) {
  // The system and the C runtime each keep an environment, and getenv reads the runtime's, so both
  // are changed. An empty value removes the variable from both: "NAME=" does so for _putenv.
  SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
  _putenv((name + "=" + value).c_str());
}

std::string BuiltProgram(const std::string& name) { return BuildFolder() + "\\" + name + ".exe"; }

ToolRun RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::string& scratch) {
  ToolRun run;
  const std::wstring path = Wide(program);
  std::wstring commandLine = Quoted(path);
  for (const std::string& a : arguments) commandLine += L" " + Quoted(Wide(a));
  std::wstring block = EnvironmentBlock(environment);
  const std::string outPath = scratch + "\\stdout.txt";
  const std::string errPath = scratch + "\\stderr.txt";
  HANDLE in = InheritableFile(L"NUL", false);
  HANDLE out = InheritableFile(Wide(outPath), true);
  HANDLE err = InheritableFile(Wide(errPath), true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // A bare name is looked for on the search path, which only the command line gives.
  const bool bare = program.find_first_of("\\/") == std::string::npos;
  // CreateProcessW may write into the command line, hence the writable buffer. The Unicode flag is
  // needed because the block holds wide characters.
  const BOOL started = CreateProcessW(bare ? nullptr : path.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, &block[0], nullptr,
                                      &startup, &process);
  // The child has handles of its own by now; these copies are closed whether or not it started.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) return run;
  if (WaitForSingleObject(process.hProcess, kPatienceMs) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 255);
    // TerminateProcess returns before the process is gone; waiting ensures it no longer writes
    // when the files are read.
    WaitForSingleObject(process.hProcess, INFINITE);
    run.timedOut = true;
  }
  DWORD code = 0;
  // After a timeout exitCode stays -1, not the 255 given above. Codes with the top bit set turn
  // negative: 0xC0000005 becomes -1073741819.
  if (!run.timedOut && GetExitCodeProcess(process.hProcess, &code)) run.exitCode = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.output = ReadWhole(outPath);
  run.errors = ReadWhole(errPath);
  return run;
}
