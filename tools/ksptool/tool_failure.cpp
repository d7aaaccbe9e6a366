/*
 * Every failure leaves as a thrown CToolFailure; the functions differ in the exit code and in how
 * the message is built. CheckStatus returns only for 0, so the code after it can rely on success.
 */
#include "tools/ksptool/tool_failure.h"

#include "tools/ksptool/status_text.h"

void FailWithStatus(const std::string& what, uint32_t status, ExitCode code) {
  throw CToolFailure(code, what + " failed: " + DescribeStatus(status));
}

void FailUsage(const std::string& message) { throw CToolFailure(kExitUsage, message); }
void FailFile(const std::string& message) { throw CToolFailure(kExitFile, message); }
void FailCheck(const std::string& message) { throw CToolFailure(kExitCheckFailed, message); }
void FailInternal(const std::string& message) { throw CToolFailure(kExitInternal, message); }

void CheckStatus(const std::string& what, uint32_t status) {
  if (status != 0) FailWithStatus(what, status);
}
