// `ksptool demo`: a fresh persistent software token (or, with --softhsm, a SoftHSMv2 token
// served in the standard profile) in a temporary folder, the provider configured to use
// it, and then what a CNG client does with a key: create it, read its properties, find it
// among the listed keys, enrol a self-signed certificate, make a certificate request,
// export the public key, sign, decrypt what was encrypted for it,
// and (on Linux) authenticate a TLS 1.3 client with it. Every result is checked
// independently: by OpenSSL where it
// can be run, and by ksptool's own libgcrypt code.
#pragma once

#include <memory>
#include <string>

#include "tools/ksptool/demo_steps.h"
#include "tools/ksptool/demo_token.h"
#include "tools/ksptool/demo_workspace.h"
#include "tools/ksptool/digest_algorithm.h"
#include "tools/ksptool/encryption.h"
#include "tools/ksptool/openssl_check.h"
#include "tools/ksptool/rsa_public_key.h"
#include "tools/ksptool/tool_context.h"

struct DemoOptions {
  bool pinPad = false;  // a token with its own PIN pad (chosen anyway under Wine)
  bool keep = false;    // leave the folder for a look afterwards
  DWORD lengthBits = 2048;
  bool softHsm = false;  // a SoftHSMv2 token in the standard profile instead of the software token
};

class CDemoScenario {
 public:
  CDemoScenario(CToolContext& context, const DemoOptions& options);
  ~CDemoScenario();

  // Runs every step and prints the summary; a failed step ends the command (exit 5).
  void Run();

 private:
  std::string PrepareWorkspace();
  std::string SetUpToken();
  std::string SetUpSoftHsm();
  // The typed PIN: shown on a terminal, or written to the PIN file where nobody is asked.
  void HandOverPin();
  std::string ConfigureProvider();
  std::string CheckProvider();
  std::string CreateDemoKey();
  std::string ShowKey();
  std::string ListKeys();
  std::string SelfSign();
  std::string RequestCertificate();
  std::string ExportPublicKey();
  std::string SignAndVerify(const DigestAlgorithm& digest);
  std::string SignWithOtherHashes();
  std::string RoundTrip(const EncryptionPadding& padding);
  // A TLS 1.3 handshake with openssl s_server, the demo key as the client's key (Linux).
  std::string TlsClientAuthentication();
  std::string ReloadProvider();
  void PrintSummary(const CDemoSteps& steps);

  std::unique_ptr<CKspClientKey> OpenDemoKey();
  std::string File(const std::string& name) const;

  CToolContext& m_context;
  DemoOptions m_options;
  COpenSslCheck m_openssl;
  std::unique_ptr<CDemoWorkspace> m_workspace;
  std::unique_ptr<CDemoToken> m_token;
  std::string m_modulePath;  // the PKCS #11 module the provider is configured with
  std::string m_pin;         // empty for a PIN-pad token
  std::string m_pinSource;   // how the PIN reaches the token, in words
  std::string m_pinPadReason;
  CRsaPublicKey m_publicKey;
};
