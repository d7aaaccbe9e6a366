// A TLS 1.3 client whose client certificate's key is a key of the provider: the
// handshake's CertificateVerify is signed through SignHash with RSA-PSS or ECDSA, as a
// browser on Windows signs it. Linux only (GnuTLS); the Windows build has no TLS library.
#pragma once

#include <string>

#include "tools/ksptool/ksp_client_key.h"

struct TlsClientRequest {
  std::string host;             // a numeric address: the client connects to nothing else
  unsigned port = 0;
  std::string certificateFile;  // PEM, the key's certificate
  std::string caFile;           // PEM, the server's CA
  bool breakSignature = false;  // flip a bit of the signature, for a server to refuse
};

struct TlsClientResult {
  bool accepted = false;        // handshake done and the server answered a request
  std::string protocol;         // "TLS1.3"
  std::string signatureScheme;  // of the client's CertificateVerify: "RSA-PSS-RSAE-SHA256"
  std::string signedWith;       // the provider's call: "SignHash with BCRYPT_PAD_PSS"
  std::string reply;            // the first line the server answered
  std::string error;            // why not accepted
};

// False when this build has no TLS client; *result is filled otherwise.
bool TlsClientAvailable();
TlsClientResult RunTlsClient(const CKspClientKey& key, const TlsClientRequest& request);
