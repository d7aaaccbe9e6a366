// How a command ends when it cannot go on: an exit code of the documented set and one
// message for the user. Thrown inside ksptool only; main turns it into the message and
// the exit code, so nothing leaves the program as an exception.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

enum ExitCode : int {
  kExitSuccess = 0,
  kExitProviderStatus = 1,  // the provider (or the token behind it) answered a failure status
  kExitUsage = 2,           // the command line is wrong
  kExitFile = 3,            // a file is missing, unreadable, unwritable or damaged
  kExitLibrary = 4,         // the provider library cannot be loaded or lacks an entry point
  kExitCheckFailed = 5,     // a check did not hold: a signature, a round trip, a demo step
  kExitInternal = 6,        // ksptool itself failed (its crypto library, memory)
};

class CToolFailure : public std::runtime_error {
 public:
  CToolFailure(ExitCode code, const std::string& message)
      : std::runtime_error(message), m_code(code) {}
  ExitCode Code() const { return m_code; }

 private:
  ExitCode m_code;
};

// "<what> failed: NTE_BAD_KEYSET (0x80090016): no token holds a key of that name"
[[noreturn]] void FailWithStatus(const std::string& what, uint32_t status,
                                 ExitCode code = kExitProviderStatus);
[[noreturn]] void FailUsage(const std::string& message);
[[noreturn]] void FailFile(const std::string& message);
[[noreturn]] void FailCheck(const std::string& message);
[[noreturn]] void FailInternal(const std::string& message);

// Throws FailWithStatus unless status is 0.
void CheckStatus(const std::string& what, uint32_t status);
