// The few things ksptool needs from the machine beyond the Win32 seam: environment
// variables that modules loaded into this process read, the controlling terminal, other
// programs, and where the registry lives. One source file per platform, chosen by the
// build.
#pragma once

#include <string>
#include <vector>

namespace host_system {

// Standard output and error carry bytes as written: binary results (a DER key, a
// signature) reach a file redirected there unchanged, and lines end in "\n" alone.
void UseBinaryStandardStreams();

// Sets the variable for this process and every module in it (the C runtime's copy and,
// on Windows, the process's environment block, which the PIN dialog reads).
bool SetEnvironment(const std::string& name, const std::string& value);
std::string GetEnvironment(const std::string& name);

// True when a PIN dialog prompting on the terminal would reach a user.
bool HasControllingTerminal();

// True when the process runs under Wine (its ntdll exports wine_get_version).
bool IsWine();

// A module file name as GetModuleFileNameW gives it, in the form users of this system
// write paths.
std::string DisplayPath(const std::string& modulePath);

// A file only its owner may read, for the demo's PIN file.
bool WritePrivateFile(const std::string& path, const std::string& contents);

struct ProgramRun {
  bool started = false;  // false: the program could not be run at all
  int exitCode = -1;
  std::string output;    // stdout and stderr together
};

// Runs a program found on the search path, with its input from the null device.
ProgramRun RunProgram(const std::vector<std::string>& arguments);

// A program left running beside ksptool (the demo's TLS server), found on the search
// path, its output and errors written to `outputFile`. 0 when it could not be started,
// and always where ksptool runs no other programs.
long StartProgram(const std::vector<std::string>& arguments, const std::string& outputFile);
// Waits up to `milliseconds` for the program to end by itself, else ends it. True when it
// ended by itself.
bool FinishProgram(long program, int milliseconds);

// Where registry values that ksptool writes end up, in words for the user. Empty
// `problem` when they last beyond this process; otherwise why they would not.
std::string DescribeRegistry(std::string* problem);

// Registry values written from now on go to `path`, in this process and in modules
// loaded into it (a no-op where the registry is the system's: `path` unused, false).
bool UsePrivateRegistry(const std::string& path);

// True where LinkCertificateToKey can work: Windows (and Wine).
bool HasUserCertificateStore();

// Puts the DER certificate into the current user's "My" store with a
// CERT_KEY_PROV_INFO_PROP_ID naming the key storage provider and the key, so that
// applications that look for a key through a certificate of the store find it. False
// with the reason in `problem` where there is no such store (anywhere but Windows) or
// the store refuses.
bool LinkCertificateToKey(const std::vector<unsigned char>& certificate, const std::string& keyName,
                          const std::string& providerName, std::string* problem);

}  // namespace host_system
