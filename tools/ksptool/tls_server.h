// `openssl s_server` as the other end of the demo's TLS 1.3 step: on the loopback
// interface, on a port the system picks, for one connection, asking for a client
// certificate from a CA and refusing the connection without one.
#pragma once

#include <string>

class CTlsServer {
 public:
  // Started with its output in logFile. Ended by the destructor if still running.
  CTlsServer(const std::string& caFile, const std::string& certificateFile,
             const std::string& keyFile, const std::string& logFile);
  ~CTlsServer();
  CTlsServer(const CTlsServer&) = delete;
  CTlsServer& operator=(const CTlsServer&) = delete;

  // The port it listens on, once it says; 0 when it did not within 10 seconds.
  unsigned WaitForPort() const;
  // Its output, after it ended by itself (it serves one connection) or was ended.
  std::string Finish();

 private:
  std::string Log() const;

  std::string m_logFile;
  long m_program = 0;
};
