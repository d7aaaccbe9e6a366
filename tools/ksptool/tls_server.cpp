/*
 * Runs the server as a separate program and learns about it only through its log file. WaitForPort
 * polls that file for the line naming the port, and Finish ends the program and returns the whole
 * log. An m_program of 0 means there is no program to wait for or end.
 */
#include "tools/ksptool/tls_server.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/ksptool/host_system.h"

CTlsServer::CTlsServer(const std::string& caFile, const std::string& certificateFile,
                       const std::string& keyFile, const std::string& logFile)
    : m_logFile(logFile) {
  m_program = host_system::StartProgram(
      {"openssl", "s_server", "-tls1_3", "-Verify", "1", "-CAfile", caFile, "-cert",
       certificateFile, "-key", keyFile, "-accept", "127.0.0.1:0", "-naccept", "1", "-www"},
      logFile);
}

CTlsServer::~CTlsServer() { Finish(); }

std::string CTlsServer::Log() const {
  std::ifstream in(m_logFile);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned CTlsServer::WaitForPort() const {
  static const char kAccept[] = "ACCEPT 127.0.0.1:";
  for (int i = 0; i < 100 && m_program != 0; ++i) {
    const std::string log = Log();
    const size_t at = log.find(kAccept);
    // The port counts only once its line is complete; otherwise a half-written "4352" could be
    // taken for 43521.
    const size_t end = at == std::string::npos ? at : log.find('\n', at);
    if (end != std::string::npos) {
      const std::string digits = log.substr(at + sizeof kAccept - 1, end - at - (sizeof kAccept - 1));
      if (!digits.empty() && digits.size() <= 5 &&
          digits.find_first_not_of("0123456789") == std::string::npos) {
        return static_cast<unsigned>(std::stoul(digits));
      }
      // A complete line without a usable port will not change, so waiting longer is pointless.
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

std::string CTlsServer::Finish() {
  if (m_program != 0) {
    host_system::FinishProgram(m_program, 10000);
    // Cleared so that the destructor does not end the same program again after an explicit Finish.
    m_program = 0;
  }
  return Log();
}
