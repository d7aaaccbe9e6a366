// TLS 1.3 client authentication for real: `openssl s_server -tls1_3 -Verify 1` on the
// loopback interface, trusting the CA of the key's certificate, and `ksptool tls-client`,
// whose GnuTLS client has its CertificateVerify signed by the provider's SignHash: with
// BCRYPT_PAD_PSS for an RSA key, without padding information for an ECDSA P-256 key.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tool_test_fixture.h"

extern char** environ;

namespace {

// One `openssl s_server` serving a single connection (-naccept 1) on a port the system
// picks, its output kept in a file. Ended by its process ID if it outlives the test.
class COpenSslServer {
 public:
  COpenSslServer(const std::vector<std::string>& arguments, const std::string& logPath)
      : m_logPath(logPath) {
    std::vector<std::string> argv = {"openssl", "s_server"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&m_pid, "openssl", &actions, nullptr, pointers.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~COpenSslServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  // The port from its "ACCEPT 127.0.0.1:PORT" line; 0 when it did not come within 20 s.
  unsigned WaitForPort() const {
    static const std::string kAccept = "ACCEPT 127.0.0.1:";
    for (int i = 0; i < 200 && m_pid > 0; ++i) {
      const std::string log = Log();
      const size_t at = log.find(kAccept);
      if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
        return static_cast<unsigned>(std::strtoul(log.c_str() + at + kAccept.size(), nullptr, 10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }

  // Everything it printed, once it has ended by itself (at most 20 s after its one
  // connection) or been ended.
  std::string Finish() {
    for (int i = 0; i < 200 && m_pid > 0; ++i) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Log();
  }

 private:
  std::string Log() const {
    std::ifstream in(m_logPath);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string m_logPath;
  pid_t m_pid = -1;
};

class TlsClientAuthTest : public CKeyToolTest {
 protected:
  void SetUp() override {
    CKeyToolTest::SetUp();
    if (HasFatalFailure()) return;
    if (!OpenSsl()) GTEST_SKIP() << "openssl is not on the search path";
    // A CA, a server certificate it issued, and the client certificate it issued for the
    // key's public key as the provider exports it.
    ASSERT_EQ(OpenSslRun({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("ca.key"),
                          "-out", Path("ca.pem"), "-subj", "/CN=Korvane test CA", "-days", "2",
                          "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                          "keyUsage=critical,keyCertSign"}).exitCode, 0);
    ASSERT_EQ(OpenSslRun({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("server.key"),
                          "-out", Path("server.csr"), "-subj", "/CN=127.0.0.1"}).exitCode, 0);
    ASSERT_EQ(OpenSslRun({"x509", "-req", "-in", Path("server.csr"), "-CA", Path("ca.pem"), "-CAkey",
                          Path("ca.key"), "-CAcreateserial", "-days", "2", "-out", Path("server.pem")})
                  .exitCode, 0);
    IssueClientCertificate(kTestKey, "client.pem");
  }

  // A certificate from the CA for the public key that `ksptool export` gives for the key.
  void IssueClientCertificate(const std::string& key, const std::string& certificate) {
    EXPECT_EXIT_CODE(Ksptool({"export", key, "--out", Path(certificate + ".key.pem")}), 0);
    ASSERT_EQ(OpenSslRun({"x509", "-new", "-force_pubkey", Path(certificate + ".key.pem"), "-subj",
                          "/CN=Korvane TLS client", "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"),
                          "-days", "2", "-out", Path(certificate)}).exitCode, 0);
  }

  // The server as a TLS 1.3 server that asks for and insists on a client certificate
  // from the CA, answering a request with its status page.
  std::vector<std::string> ServerArguments() const {
    return {"-tls1_3", "-Verify", "1", "-CAfile", Path("ca.pem"), "-cert", Path("server.pem"),
            "-key", Path("server.key"), "-accept", "127.0.0.1:0", "-naccept", "1", "-www"};
  }

  ToolRun Connect(unsigned port, bool breakSignature, const std::string& key = kTestKey,
                  const std::string& certificate = "client.pem") const {
    std::vector<std::string> arguments = {"tls-client", key, "--connect",
                                          "127.0.0.1:" + std::to_string(port), "--cert",
                                          Path(certificate), "--ca", Path("ca.pem")};
    if (breakSignature) arguments.push_back("--break-signature");
    return Ksptool(arguments);
  }
};

TEST_F(TlsClientAuthTest, ServerAcceptsTheClientCertificateWhoseKeySignedWithPss) {
  COpenSslServer server(ServerArguments(), Path("server.log"));
  const unsigned port = server.WaitForPort();
  ASSERT_NE(port, 0u) << server.Finish();
  const ToolRun run = Connect(port, false);
  const std::string log = server.Finish();
  EXPECT_EXIT_CODE(run, 0);
  EXPECT_NE(run.output.find(": TLS1.3, client signature RSA-PSS-RSAE-SHA"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("the server answered \"HTTP/1.0 200 ok\""), std::string::npos) << run.output;
  // The server checked the client's chain and signature and finished the handshake.
  EXPECT_NE(log.find("depth=0 CN = Korvane TLS client"), std::string::npos) << log;
  EXPECT_NE(log.find("1 server accepts that finished"), std::string::npos) << log;
  EXPECT_EQ(log.find("bad signature"), std::string::npos) << log;
}

// A token without CKM_RSA_PKCS_PSS, as many cards are: the provider encodes the PSS block
// and the token signs it with its raw RSA operation (it refuses CKM_RSA_PKCS_PSS now).
TEST_F(TlsClientAuthTest, ATokenWithoutPssAuthenticatesThroughRawRsa) {
  // pkcs11-tool, a PKCS #11 client of its own, reads the token's list. In a sanitizer
  // build the module needs the sanitizer's runtime, which pkcs11-tool was built without.
  std::vector<std::string> environment = m_environment;
  const char* runtime = std::getenv("QZR_SANITIZER_RUNTIME");
  if (runtime != nullptr && *runtime != '\0') {
    environment.push_back(std::string("LD_PRELOAD=") + runtime);
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  }
  auto mechanisms = [&] {
    return RunProcess("pkcs11-tool", {"--module", BuiltProgram("libqzrpkcs1.so"), "--slot", "1",
                                      "--list-mechanisms"},
                      environment, m_folder);
  };
  const ToolRun before = mechanisms();
  if (before.exitCode == -1 || before.exitCode == 127) GTEST_SKIP() << "pkcs11-tool is not installed";
  ASSERT_NE(before.output.find("RSA-PKCS-PSS"), std::string::npos) << before.output << before.errors;
  const ToolRun dropped = Qzrtoken({"drop-mechanism", "1", "0xD"});
  ASSERT_EQ(dropped.exitCode, 0) << dropped.errors;
  const ToolRun after = mechanisms();
  ASSERT_EQ(after.output.find("RSA-PKCS-PSS"), std::string::npos) << after.output;
  ASSERT_NE(after.output.find("RSA-X-509, keySize={1024,4096}, decrypt, sign"), std::string::npos)
      << after.output;
  COpenSslServer server(ServerArguments(), Path("server.log"));
  const unsigned port = server.WaitForPort();
  ASSERT_NE(port, 0u) << server.Finish();
  const ToolRun run = Connect(port, false);
  const std::string log = server.Finish();
  EXPECT_EXIT_CODE(run, 0);
  EXPECT_NE(run.output.find(": TLS1.3, client signature RSA-PSS-RSAE-SHA"), std::string::npos)
      << run.output;
  EXPECT_NE(log.find("1 server accepts that finished"), std::string::npos) << log;
}

TEST_F(TlsClientAuthTest, ServerRefusesABrokenSignature) {
  COpenSslServer server(ServerArguments(), Path("server.log"));
  const unsigned port = server.WaitForPort();
  ASSERT_NE(port, 0u) << server.Finish();
  const ToolRun run = Connect(port, true);
  const std::string log = server.Finish();
  EXPECT_EXIT_CODE(run, 5);
  EXPECT_NE(run.errors.find("the server did not take the client"), std::string::npos) << run.errors;
  EXPECT_NE(log.find("bad signature"), std::string::npos) << log;
  EXPECT_NE(log.find("0 server accepts that finished"), std::string::npos) << log;
}

// An ECDSA P-256 key: TLS 1.3's ecdsa_secp256r1_sha256, the provider's r || s carried as
// the DER the protocol asks for. A signature spoilt before it is encoded is refused.
TEST_F(TlsClientAuthTest, ServerAcceptsAnEcdsaP256ClientCertificateAndRefusesABrokenSignature) {
  ImportKey("ec client", "ec_p256_a.pem");
  IssueClientCertificate("ec client", "client-ec.pem");
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken signature" : "good signature");
    COpenSslServer server(ServerArguments(), Path("server.log"));
    const unsigned port = server.WaitForPort();
    ASSERT_NE(port, 0u) << server.Finish();
    const ToolRun run = Connect(port, broken, "ec client", "client-ec.pem");
    const std::string log = server.Finish();
    EXPECT_NE(run.output.find(": TLS1.3, client signature ECDSA-SECP256R1-SHA256 (SignHash, ECDSA)"),
              std::string::npos)
        << run.output << run.errors;
    if (!broken) {
      EXPECT_EXIT_CODE(run, 0);
      EXPECT_NE(run.output.find("the server answered \"HTTP/1.0 200 ok\""), std::string::npos) << run.output;
      EXPECT_NE(log.find("depth=0 CN = Korvane TLS client"), std::string::npos) << log;
      EXPECT_NE(log.find("1 server accepts that finished"), std::string::npos) << log;
    } else {
      EXPECT_EXIT_CODE(run, 5);
      EXPECT_NE(log.find("bad signature"), std::string::npos) << log;
      EXPECT_NE(log.find("0 server accepts that finished"), std::string::npos) << log;
    }
  }
}

}  // namespace
