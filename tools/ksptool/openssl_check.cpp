/*
 * Runs the `openssl` program for each check and turns its exit code and printed text into a
 * result. The constructor asks for the version once, and a non-empty m_version is what marks the
 * program as available. The other methods do not test that themselves; without the program their
 * Run fails and they return false or an empty string. Keys, certificates and signatures are passed
 * as file paths, so those files must be written before the call.
 */
#include "tools/ksptool/openssl_check.h"

#include <algorithm>
#include <cctype>

#include "tools/ksptool/host_system.h"

COpenSslCheck::COpenSslCheck() {
  std::string output;
  if (Run({"openssl", "version"}, &output)) {
    // "OpenSSL 3.0.11 19 Sep 2023 (Library: ...)": the name and the version number.
    const size_t second = output.find(' ', output.find(' ') + 1);
    // In the example the spaces are at 7 and 14, so the first 14 characters, "OpenSSL 3.0.11", are
    // kept. With no second space the cut falls at the line end, or nowhere if that is missing too.
    m_version = output.substr(0, std::min(second, output.find('\n')));
    // An empty version would read as not available, although the program ran.
    if (m_version.empty()) m_version = "OpenSSL";
  }
}

// The output is stored before success is judged, so callers have the program's messages after a
// failure too.
bool COpenSslCheck::Run(const std::vector<std::string>& arguments, std::string* output) const {
  const host_system::ProgramRun run = host_system::RunProgram(arguments);
  *output = run.output;
  return run.started && run.exitCode == 0;
}

std::string COpenSslCheck::PublicKeyModulus(const std::string& publicKeyPem) const {
  std::string output;
  if (!Run({"openssl", "rsa", "-pubin", "-in", publicKeyPem, "-noout", "-modulus"}, &output)) return "";
  // The label is searched for, not expected at the start, because other output may come before it.
  // Its eight characters are skipped, and the digits end at the first character that is not hex:
  // "Modulus=C3A1" and a line break give "c3a1".
  const size_t equals = output.find("Modulus=");
  if (equals == std::string::npos) return "";
  std::string hex;
  for (size_t i = equals + 8; i < output.size() && std::isxdigit(static_cast<unsigned char>(output[i])); ++i) {
    hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(output[i]))));
  }
  return hex;
}

// The certificate serves as its own CA. OpenSSL does not check the signature of a trusted
// self-signed certificate unless -check_ss_sig asks for it.
bool COpenSslCheck::VerifySelfSigned(const std::string& certificatePem, std::string* output) const {
  return Run({"openssl", "verify", "-check_ss_sig", "-CAfile", certificatePem, certificatePem}, output) &&
         output->find(": OK") != std::string::npos;
}

bool COpenSslCheck::VerifyRequest(const std::string& requestPem, std::string* output) const {
  return Run({"openssl", "req", "-verify", "-noout", "-in", requestPem}, output);
}

bool COpenSslCheck::VerifySignature(const std::string& publicKeyPem, const std::string& hashName,
                                    const std::string& dataPath, const std::string& signaturePath,
                                    std::string* output) const {
  // The hash name becomes an option, "sha256" giving "-sha256". Success needs both exit code 0 and
  // the printed verdict.
  return Run({"openssl", "dgst", "-" + hashName, "-verify", publicKeyPem, "-signature", signaturePath,
              dataPath},
             output) &&
         output->find("Verified OK") != std::string::npos;
}

bool COpenSslCheck::MakeTlsCertificates(const std::string& folder, const std::string& publicKeyPem,
                                        const std::string& subject, std::string* output) const {
  const std::string ca = folder + "/ca.pem", caKey = folder + "/ca.key";
  // The CA comes first because the later certificates are signed with its key. The chain stops at
  // the first failing step, whose messages are then in `output`. -nodes leaves the new keys
  // without a passphrase, so no step has to prompt for one. The client certificate uses
  // -force_pubkey because a request would need a signature by the private key, and only the public
  // key is given here.
  return Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca,
              "-subj", "/CN=Korvane demo CA", "-days", "1", "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
             output) &&
         Run({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", folder + "/server.key",
              "-out", folder + "/server.csr", "-subj", "/CN=127.0.0.1"},
             output) &&
         Run({"openssl", "x509", "-req", "-in", folder + "/server.csr", "-CA", ca, "-CAkey", caKey,
              "-CAcreateserial", "-days", "1", "-out", folder + "/server.pem"},
             output) &&
         Run({"openssl", "x509", "-new", "-force_pubkey", publicKeyPem, "-subj", subject, "-CA", ca,
              "-CAkey", caKey, "-days", "1", "-out", folder + "/tls-client.pem"},
             output);
}

bool COpenSslCheck::Encrypt(const std::string& publicKeyPem, const std::string& oaepHash,
                            const std::string& inPath, const std::string& outPath,
                            std::string* output) const {
  std::vector<std::string> arguments{"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", publicKeyPem,
                                     "-in", inPath, "-out", outPath};
  // Without a hash no option is added and pkeyutl keeps its default, PKCS #1 v1.5. With "sha256"
  // three options follow, each behind its own -pkeyopt, the padding mode ahead of the digests that
  // belong to it.
  if (!oaepHash.empty()) {
    for (const std::string& option : {std::string("rsa_padding_mode:oaep"), "rsa_oaep_md:" + oaepHash,
                                      "rsa_mgf1_md:" + oaepHash}) {
      arguments.push_back("-pkeyopt");
      arguments.push_back(option);
    }
  }
  return Run(arguments, output);
}
