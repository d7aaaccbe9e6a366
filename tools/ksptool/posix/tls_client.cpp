// The TLS 1.3 client on GnuTLS. The client's private key is GnuTLS's external key: its
// signing callback hands the CertificateVerify hash to the provider's SignHash, with
// BCRYPT_PAD_PSS for an RSA key and without padding information for an ECDSA key, so the
// signature is made on the token as a CNG client would have it made.
#include "tools/ksptool/tls_client.h"

#include <arpa/inet.h>
#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "tools/ksptool/ecdsa_signature.h"
#include "tools/ksptool/key_export.h"
#include "tools/ksptool/status_text.h"

namespace {

// Long enough for a token's signature; a server that sends nothing for this long has hung.
constexpr int kReceiveTimeoutSeconds = 20;

// TLS 1.3 signs with RSA-PSS and a salt as long as the hash ("rsae": the certificate's
// key is an ordinary rsaEncryption key), or with ECDSA, each curve with the hash of its
// size.
struct SignatureScheme {
  gnutls_sign_algorithm_t algorithm;
  const WCHAR* pssHash;  // null for ECDSA
  unsigned length;       // of the hash
  unsigned curveBits;    // 0 for RSA-PSS
};

const SignatureScheme kSchemes[] = {
    {GNUTLS_SIGN_RSA_PSS_RSAE_SHA256, QZR_W("SHA256"), 32, 0},
    {GNUTLS_SIGN_RSA_PSS_RSAE_SHA384, QZR_W("SHA384"), 48, 0},
    {GNUTLS_SIGN_RSA_PSS_RSAE_SHA512, QZR_W("SHA512"), 64, 0},
    {GNUTLS_SIGN_ECDSA_SECP256R1_SHA256, nullptr, 32, 256},
    {GNUTLS_SIGN_ECDSA_SECP384R1_SHA384, nullptr, 48, 384},
    {GNUTLS_SIGN_ECDSA_SECP521R1_SHA512, nullptr, 64, 521},
};

struct SigningKey {
  const CKspClientKey* key;
  unsigned bits;       // the key's "Length"
  bool ecdsa;
  bool breakSignature;
  SECURITY_STATUS status;  // of the last SignHash
};

// The schemes the key can make: RSA-PSS for an RSA key, the scheme of its curve for ECDSA.
const SignatureScheme* FindScheme(const SigningKey& signing, unsigned algorithm) {
  for (const SignatureScheme& scheme : kSchemes) {
    if (scheme.algorithm != algorithm) continue;
    const bool fits = signing.ecdsa ? scheme.curveBits == signing.bits : scheme.curveBits == 0;
    return fits ? &scheme : nullptr;
  }
  return nullptr;
}

// SignHash of the scheme: r || s for ECDSA, which GnuTLS takes as DER.
SECURITY_STATUS SignForScheme(const SigningKey& signing, const SignatureScheme& scheme,
                              const std::vector<uint8_t>& hash, std::vector<uint8_t>* made) {
  if (scheme.pssHash == nullptr) {
    const SECURITY_STATUS status = signing.key->TrySignHash(nullptr, hash, 0, made);
    // r || s has two halves; anything else is no signature to hand on.
    if (status != 0 || made->empty() || made->size() % 2 != 0) {
      made->clear();
      return status;
    }
    if (signing.breakSignature) (*made)[made->size() / 2] ^= 0x01;
    *made = EcdsaSignatureToDer(*made);
    return status;
  }
  BCRYPT_PSS_PADDING_INFO padding{scheme.pssHash, scheme.length};
  const SECURITY_STATUS status = signing.key->TrySignHash(&padding, hash, BCRYPT_PAD_PSS, made);
  if (status == 0 && !made->empty() && signing.breakSignature) (*made)[made->size() / 2] ^= 0x01;
  return status;
}

// Called by GnuTLS from C: nothing may be thrown through it.
int SignHashCallback(gnutls_privkey_t, gnutls_sign_algorithm_t algorithm, void* userdata,
                     unsigned, const gnutls_datum_t* hash, gnutls_datum_t* signature) {
  auto* signing = static_cast<SigningKey*>(userdata);
  const SignatureScheme* scheme = FindScheme(*signing, algorithm);
  if (scheme == nullptr || hash->size != scheme->length) {
    return GNUTLS_E_UNSUPPORTED_SIGNATURE_ALGORITHM;
  }
  std::vector<uint8_t> made;
  try {
    const std::vector<uint8_t> value(hash->data, hash->data + hash->size);
    signing->status = SignForScheme(*signing, *scheme, value, &made);
  } catch (const std::exception&) {
    return GNUTLS_E_MEMORY_ERROR;
  }
  if (signing->status != 0 || made.empty()) return GNUTLS_E_PK_SIGN_FAILED;
  signature->data = static_cast<unsigned char*>(gnutls_malloc(made.size()));
  if (signature->data == nullptr) return GNUTLS_E_MEMORY_ERROR;
  std::memcpy(signature->data, made.data(), made.size());
  signature->size = static_cast<unsigned>(made.size());
  return 0;
}

int InfoCallback(gnutls_privkey_t, unsigned flags, void* userdata) {
  const auto* signing = static_cast<const SigningKey*>(userdata);
  if (flags & GNUTLS_PRIVKEY_INFO_PK_ALGO) return signing->ecdsa ? GNUTLS_PK_ECDSA : GNUTLS_PK_RSA;
  if (flags & GNUTLS_PRIVKEY_INFO_PK_ALGO_BITS) return static_cast<int>(signing->bits);
  if (flags & GNUTLS_PRIVKEY_INFO_HAVE_SIGN_ALGO) {
    return FindScheme(*signing, GNUTLS_FLAGS_TO_SIGN_ALGO(flags)) != nullptr ? 1 : 0;
  }
  return -1;
}

unsigned KeyBits(const CKspClientKey& key) {
  std::vector<uint8_t> value;
  DWORD bits = 0;
  if (key.GetProperty(QZR_W("Length"), &value) == 0 && value.size() == sizeof bits) {
    std::memcpy(&bits, value.data(), sizeof bits);
  }
  return bits;
}

std::string GnutlsError(const char* what, int code) {
  return std::string(what) + ": " + gnutls_strerror(code);
}

// A TCP connection to a numeric IPv4 address, with a receive timeout; -1 on failure.
int Connect(const TlsClientRequest& request, std::string* error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(request.port));
  if (inet_pton(AF_INET, request.host.c_str(), &address.sin_addr) != 1) {
    *error = "\"" + request.host + "\" is not a numeric IPv4 address";
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  timeval timeout{kReceiveTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = "cannot connect to " + request.host + ":" + std::to_string(request.port) + ": " +
             std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Everything GnuTLS holds for one connection, released in one place.
class CTlsSession {
 public:
  ~CTlsSession() {
    if (m_session) gnutls_deinit(m_session);
    if (m_credentials) gnutls_certificate_free_credentials(m_credentials);
    if (m_fd >= 0) close(m_fd);
  }

  // Credentials: the server's CA, the key's certificate and the provider's key behind it.
  int SetUp(const TlsClientRequest& request, SigningKey* signing, std::string* error) {
    int rv = gnutls_certificate_allocate_credentials(&m_credentials);
    if (rv < 0) return Fail(error, "credentials", rv);
    rv = gnutls_certificate_set_x509_trust_file(m_credentials, request.caFile.c_str(),
                                                GNUTLS_X509_FMT_PEM);
    if (rv <= 0) return Fail(error, ("CA file " + request.caFile).c_str(), rv < 0 ? rv : GNUTLS_E_FILE_ERROR);
    gnutls_datum_t pem{};
    rv = gnutls_load_file(request.certificateFile.c_str(), &pem);
    if (rv < 0) return Fail(error, ("certificate " + request.certificateFile).c_str(), rv);
    gnutls_pcert_st certificate;
    rv = gnutls_pcert_import_x509_raw(&certificate, &pem, GNUTLS_X509_FMT_PEM, 0);
    gnutls_free(pem.data);
    if (rv < 0) return Fail(error, ("certificate " + request.certificateFile).c_str(), rv);
    gnutls_privkey_t key = nullptr;
    rv = gnutls_privkey_init(&key);
    if (rv == 0) {
      rv = gnutls_privkey_import_ext4(key, signing, nullptr, SignHashCallback, nullptr, nullptr,
                                      InfoCallback, 0);
    }
    if (rv < 0) {
      if (key) gnutls_privkey_deinit(key);
      gnutls_pcert_deinit(&certificate);
      return Fail(error, "external private key", rv);
    }
    // The credentials own the certificate and the key from here on.
    rv = gnutls_certificate_set_key(m_credentials, nullptr, 0, &certificate, 1, key);
    if (rv < 0) {
      gnutls_privkey_deinit(key);
      gnutls_pcert_deinit(&certificate);
      return Fail(error, "client certificate", rv);
    }
    rv = gnutls_init(&m_session, GNUTLS_CLIENT);
    if (rv == 0) rv = gnutls_priority_set_direct(m_session, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
    if (rv == 0) rv = gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_credentials);
    if (rv < 0) return Fail(error, "session", rv);
    // The server's certificate is checked against the CA; the address names no host.
    gnutls_session_set_verify_cert(m_session, nullptr, 0);
    return 0;
  }

  int Handshake(const TlsClientRequest& request, std::string* error) {
    m_fd = Connect(request, error);
    if (m_fd < 0) return -1;
    gnutls_transport_set_int(m_session, m_fd);
    gnutls_handshake_set_timeout(m_session, kReceiveTimeoutSeconds * 1000);
    int rv;
    do {
      rv = gnutls_handshake(m_session);
    } while (rv < 0 && gnutls_error_is_fatal(rv) == 0);
    return rv < 0 ? Fail(error, "handshake", rv) : 0;
  }

  // In TLS 1.3 the server judges the client's signature after the client's handshake is
  // over: only its answer to a request shows that it took the client.
  bool Exchange(std::string* reply, std::string* error) {
    static const char kRequest[] = "GET / HTTP/1.0\r\n\r\n";
    int rv = static_cast<int>(gnutls_record_send(m_session, kRequest, sizeof kRequest - 1));
    if (rv < 0) return Fail(error, "sending the request", rv) == 0;
    std::string received;
    char buffer[4096];
    for (;;) {
      const ssize_t got = gnutls_record_recv(m_session, buffer, sizeof buffer);
      if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) continue;
      if (got == 0 || (got < 0 && !received.empty())) break;
      if (got < 0) {
        if (got == GNUTLS_E_FATAL_ALERT_RECEIVED) {
          *error = std::string("the server sent the alert \"") +
                   gnutls_alert_get_name(gnutls_alert_get(m_session)) + "\"";
        } else {
          Fail(error, "reading the answer", static_cast<int>(got));
        }
        return false;
      }
      received.append(buffer, static_cast<size_t>(got));
    }
    *reply = received.substr(0, received.find_first_of("\r\n"));
    return !reply->empty();
  }

  gnutls_session_t Session() const { return m_session; }

 private:
  static int Fail(std::string* error, const char* what, int code) {
    *error = GnutlsError(what, code);
    return -1;
  }

  gnutls_certificate_credentials_t m_credentials = nullptr;
  gnutls_session_t m_session = nullptr;
  int m_fd = -1;
};

}  // namespace

bool TlsClientAvailable() { return true; }

TlsClientResult RunTlsClient(const CKspClientKey& key, const TlsClientRequest& request) {
  TlsClientResult result;
  SigningKey signing{&key, KeyBits(key), KeyCurve(key) != nullptr, request.breakSignature, 0};
  CTlsSession tls;
  if (tls.SetUp(request, &signing, &result.error) != 0) return result;
  const int handshake = tls.Handshake(request, &result.error);
  if (signing.status != 0) {
    result.error += "; SignHash answered " + DescribeStatus(static_cast<uint32_t>(signing.status));
  }
  if (handshake != 0) return result;
  result.protocol = gnutls_protocol_get_name(gnutls_protocol_get_version(tls.Session()));
  const char* scheme = gnutls_sign_get_name(
      static_cast<gnutls_sign_algorithm_t>(gnutls_sign_algorithm_get_client(tls.Session())));
  result.signatureScheme = scheme ? scheme : "none";
  result.signedWith = signing.ecdsa ? "SignHash, ECDSA" : "SignHash with BCRYPT_PAD_PSS";
  result.accepted = tls.Exchange(&result.reply, &result.error);
  return result;
}
