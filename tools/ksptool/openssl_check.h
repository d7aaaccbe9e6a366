// OpenSSL's command line as the independent check of what the demo produces: its
// certificate, signatures, public key and ciphertexts for the token. Where it cannot be
// run (the Windows build runs no other programs) the demo checks with libgcrypt alone.
#pragma once

#include <string>
#include <vector>

class COpenSslCheck {
 public:
  // Looks for `openssl` on the search path.
  COpenSslCheck();

  bool Available() const { return !m_version.empty(); }
  const std::string& Version() const { return m_version; }

  // "Modulus=..." of `openssl rsa -pubin -modulus`, in lower-case hex; empty on failure.
  std::string PublicKeyModulus(const std::string& publicKeyPem) const;
  // `openssl verify -check_ss_sig -CAfile CERT CERT`; the output on failure.
  bool VerifySelfSigned(const std::string& certificatePem, std::string* output) const;
  // `openssl req -verify -noout -in REQUEST`: the request's self-signature.
  bool VerifyRequest(const std::string& requestPem, std::string* output) const;
  // `openssl dgst -<hash> -verify KEY -signature SIG DATA`.
  bool VerifySignature(const std::string& publicKeyPem, const std::string& hashName,
                       const std::string& dataPath, const std::string& signaturePath,
                       std::string* output) const;
  // What the TLS step needs in `folder`: a CA (ca.pem, ca.key), a server certificate it
  // issued (server.pem, server.key), and tls-client.pem, which it issued with `subject` for
  // the public key in publicKeyPem.
  bool MakeTlsCertificates(const std::string& folder, const std::string& publicKeyPem,
                           const std::string& subject, std::string* output) const;
  // `openssl pkeyutl -encrypt`, PKCS #1 v1.5 or, with an OAEP hash, OAEP with MGF1
  // over the same hash.
  bool Encrypt(const std::string& publicKeyPem, const std::string& oaepHash, const std::string& inPath,
               const std::string& outPath, std::string* output) const;

 private:
  bool Run(const std::vector<std::string>& arguments, std::string* output) const;

  std::string m_version;
};
