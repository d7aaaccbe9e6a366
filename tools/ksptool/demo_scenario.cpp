/*
 * Takes one RSA key on a temporary token through a client's whole work: creation, properties,
 * certificates, signatures, decryption, a TLS handshake and a reload. Run hands the steps to
 * CDemoSteps in order, and a step returns the text to report or fails with a reason. The steps
 * share the workspace folder, the module path, the PIN and the exported public key, so their order
 * is fixed: token, configuration, key, export, then the checks that need the public key. Results
 * are checked with ksptool's own code and, where it can be run, with OpenSSL as a second opinion.
 */
#include "tools/ksptool/demo_scenario.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/utf16.h"
#include "tools/ksptool/certificate_enrolment.h"
#include "tools/ksptool/file_io.h"
#include "tools/ksptool/gcrypt_support.h"
#include "tools/ksptool/host_system.h"
#include "tools/ksptool/key_creation.h"
#include "tools/ksptool/key_export.h"
#include "tools/ksptool/key_report.h"
#include "tools/ksptool/module_configuration.h"
#include "tools/ksptool/pem_armor.h"
#include "tools/ksptool/property_format.h"
#include "tools/ksptool/provider_report.h"
#include "tools/ksptool/signing.h"
#include "tools/ksptool/tls_client.h"
#include "tools/ksptool/tls_server.h"
#include "tools/ksptool/tool_failure.h"

namespace {

// The steps pass no key handle to one another: they find the key again by this name, which also
// exercises the lookup.
const char kKeyName[] = "Korvane demo key";
const char kTokenLabel[] = "Korvane demo token";
const CK_SLOT_ID kDemoSlot = 1;
// Hashed in memory and also written to document.txt for OpenSSL, so both must be the same bytes or
// the signatures will not match.
const char kDocument[] =
    "Korvane Key Storage Provider demo document.\n"
    "Signed on the token through the provider's SignHash, checked with the public key.\n";

// Eight decimal digits, one from each random byte: a byte of 137 gives 137 % 10 = 7, the character
// '7'.
std::string RandomPin() {
  std::string pin;
  for (uint8_t byte : RandomBytes(8)) pin.push_back(static_cast<char>('0' + byte % 10));
  return pin;
}

// Where Debian installs SoftHSMv2's module; empty when it is not there.
std::string SoftHsmModulePath() {
  for (const char* path : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"}) {
    // Being able to open the file is the test, so a module that exists but cannot be read counts
    // as absent. The first path that opens wins.
    if (std::ifstream(path).good()) return path;
  }
  return std::string();
}

// Accepts both kinds of slash, since the path may come from Windows or Linux:
// "/usr/lib/softhsm/libsofthsm2.so" gives "libsofthsm2.so". A name without a slash comes back
// unchanged, and a path that ends in one gives an empty string.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which
  // non-ASCII bytes are where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Rounds to one decimal: 1260 milliseconds become "1.3 s".
std::string Seconds(long long milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000.0);
  return text;
}

DWORD PropertyDword(const CKspClientKey& key, const WCHAR* name) {
  Bytes value;
  CheckStatus("reading \"" + qzr_text::Utf16ToUtf8(name) + "\"", key.GetProperty(name, &value));
  DWORD number = 0;
  // Must come before the copy, which would write past the four bytes of number if the value were
  // longer.
  if (value.size() != sizeof number) FailCheck("\"" + qzr_text::Utf16ToUtf8(name) + "\" is not 4 bytes long");
  // Copied byte by byte because a byte buffer need not be aligned for a DWORD. The value is in the
  // machine's own byte order: on a little-endian machine 00 08 00 00 reads as 2048.
  std::copy(value.begin(), value.end(), reinterpret_cast<uint8_t*>(&number));
  return number;
}

}  // namespace

// The options are kept as a copy of the demo's own, because SetUpToken may switch pinPad on.
CDemoScenario::CDemoScenario(CToolContext& context, const DemoOptions& options)
    : m_context(context), m_options(options) {}

CDemoScenario::~CDemoScenario() {
  // The provider lets go of the module before the token's files go away.
  m_context.Unload();
  // The token's files lie in the workspace folder, so the token goes first and the folder last.
  // After an early failure either pointer may still be null, and reset then does nothing.
  m_token.reset();
  m_workspace.reset();
}

// Needs the workspace, so PrepareWorkspace has to run before any step that names a file.
std::string CDemoScenario::File(const std::string& name) const { return m_workspace->Path(name); }

// A step holds the key in a local unique_ptr and drops it on return, so none of the steps' keys is
// still open when ReloadProvider unloads the provider.
std::unique_ptr<CKspClientKey> CDemoScenario::OpenDemoKey() {
  return m_context.Client().OpenKey(qzr_text::Utf8ToUtf16Lenient(kKeyName), 0);
}

void CDemoScenario::Run() {
  std::ostream& out = m_context.Out();
  out << "Korvane Key Storage Provider demo: a CNG client's work with a key on a token,\n"
         "through the provider library's function table.\n\n";
  CDemoSteps steps(out);
  steps.Run("temporary folder", [this] { return PrepareWorkspace(); });
  steps.Run(m_options.softHsm ? "SoftHSMv2 token" : "software token", [this] { return SetUpToken(); });
  steps.Run("configure the PKCS #11 module", [this] { return ConfigureProvider(); });
  steps.Run("load and open the provider", [this] { return CheckProvider(); });
  steps.Run("create a key (FinalizeKey)", [this] { return CreateDemoKey(); });
  steps.Run("show the key's properties", [this] { return ShowKey(); });
  steps.Run("list the keys (EnumKeys)", [this] { return ListKeys(); });
  steps.Run("self-signed certificate", [this] { return SelfSign(); });
  steps.Run("certificate request (PKCS #10)", [this] { return RequestCertificate(); });
  // Fills m_publicKey and writes public-key.pem. The signing, encryption, TLS and reload steps
  // below use them, so this step cannot move down.
  steps.Run("export the public key", [this] { return ExportPublicKey(); });
  steps.Run("sign and verify (SHA-256)", [this] { return SignAndVerify(*FindDigest("sha256")); });
  steps.Run("sign and verify (SHA-1, -384, -512)", [this] { return SignWithOtherHashes(); });
  steps.Run("encrypt and decrypt (PKCS #1 v1.5)", [this] { return RoundTrip(EncryptionPadding()); });
  // SoftHSMv2 decrypts OAEP with SHA-1 only.
  const char* oaepHash = m_options.softHsm ? "sha1" : "sha256";
  steps.Run(m_options.softHsm ? "encrypt and decrypt (OAEP SHA-1)" : "encrypt and decrypt (OAEP SHA-256)",
            [this, oaepHash] { return RoundTrip(OaepPadding(*FindDigest(oaepHash), "")); });
  // Where there is a TLS client and a server to talk to (Linux with OpenSSL).
  if (TlsClientAvailable() && m_openssl.Available()) {
    // Where the condition does not hold the step is not handed over at all, so it does not appear
    // among the skipped ones in the summary.
    steps.Run("TLS 1.3 client authentication", [this] { return TlsClientAuthentication(); });
  }
  steps.Run("reload: the key persists", [this] { return ReloadProvider(); });
  PrintSummary(steps);
  // Tested after the summary is printed, so the user sees the counts and the folder even when the
  // command ends in failure.
  if (steps.Failed()) {
    FailCheck(std::to_string(steps.Failed()) + " demo step failed, " + std::to_string(steps.Skipped()) +
              " skipped");
  }
}

std::string CDemoScenario::PrepareWorkspace() {
  m_workspace.reset(new CDemoWorkspace);
  if (m_options.keep) m_workspace->Keep();
  return m_workspace->Folder();
}

std::string CDemoScenario::SetUpToken() {
  // SoftHSMv2 brings its own set-up, so nothing below, neither the Wine rule nor CDemoToken,
  // applies to it.
  if (m_options.softHsm) return SetUpSoftHsm();
  if (!m_options.pinPad && host_system::IsWine()) {
    // Changed in the options themselves, so that the tests of pinPad further down treat this as if
    // the user had asked for a PIN pad; the reason is added to the report.
    m_options.pinPad = true;
    m_pinPadReason = " (Wine has no CredProtectA, which a typed PIN passes through)";
  }
  // Names the same folder that CreateToken is given below; the two must stay equal.
  if (!host_system::SetEnvironment("QZR_SOFTTOKEN_DIR", File("token"))) {
    FailInternal("cannot set QZR_SOFTTOKEN_DIR");
  }
  m_token.reset(new CDemoToken);
  m_modulePath = m_token->ModulePath();
  // A PIN-pad token gets no generated PIN, and HandOverPin is passed over for it, because the PIN
  // is entered at the token and not in this program.
  if (!m_options.pinPad) m_pin = RandomPin();
  m_token->CreateToken(File("token"), kDemoSlot, kTokenLabel, m_pin);
  if (m_options.pinPad) {
    m_pinSource = "entered on the token's PIN pad" + m_pinPadReason;
  } else {
    HandOverPin();
  }
  return std::string("\"") + kTokenLabel + "\" in slot " + std::to_string(kDemoSlot) + ", kept in " +
         File("token") + (m_options.pinPad ? ", PIN pad" : ", with a PIN");
}

std::string CDemoScenario::SetUpSoftHsm() {
  if (host_system::IsWine()) FailUsage("--softhsm runs the Linux build: SoftHSMv2 is a Linux module here");
  m_modulePath = SoftHsmModulePath();
  if (m_modulePath.empty()) FailFile("SoftHSMv2 (libsofthsm2.so) is not installed; scripts/bootstrap installs it");
  // SoftHSMv2 keeps its tokens where its configuration file says: one of the demo's own.
  const std::string tokens = File("softhsm");
  std::error_code error;
  // The error_code form does not throw. A failure is looked at together with the writing of the
  // configuration, which is not tried when the folder could not be made.
  std::filesystem::create_directory(tokens, error);
  const std::string configuration = File("softhsm2.conf");
  if (error || !host_system::WritePrivateFile(configuration, "directories.tokendir = " + tokens +
                                                                 "\nobjectstore.backend = file\nlog.level = ERROR\n")) {
    FailFile("cannot write " + configuration);
  }
  // Has to be set before softhsm2-util runs and before the provider loads the module: both find
  // their token folder through this variable, and otherwise they would use the user's own
  // SoftHSMv2 set-up.
  if (!host_system::SetEnvironment("SOFTHSM2_CONF", configuration)) FailInternal("cannot set SOFTHSM2_CONF");
  m_pin = RandomPin();
  // With --free the tool picks an unused slot itself, so no slot number is needed here. The
  // security officer's PIN is random and not stored, so no later step can rely on it.
  const host_system::ProgramRun run = host_system::RunProgram(
      {"softhsm2-util", "--init-token", "--free", "--label", kTokenLabel, "--pin", m_pin, "--so-pin", RandomPin()});
  if (!run.started || run.exitCode != 0) FailCheck("softhsm2-util could not initialise a token: " + run.output);
  HandOverPin();
  return std::string("SoftHSMv2 token \"") + kTokenLabel + "\" beside its free slot, kept in " + tokens +
         ", with a PIN";
}

// Chooses how the PIN reaches the provider: a person at a terminal is told it and types it, while
// a run without a terminal gets it from a file. m_pinSource records the way for CreateDemoKey's
// report.
void CDemoScenario::HandOverPin() {
  if (host_system::HasControllingTerminal()) {
    // A throwaway token with a random PIN, gone when the demo ends: the user needs it to
    // answer the prompt.
    m_context.Out() << "     The demo token's PIN is " << m_pin << ". Type it when the PIN prompt asks:\n"
                       "     twice, for the new key and after the provider is loaded again.\n";
    m_pinSource = "typed at the PIN prompt";
  } else {
    const std::string pinFile = File("pin.txt");
    // Written before QZR_PIN_FILE is set, so the variable does not point at a file that is still
    // absent.
    if (!host_system::WritePrivateFile(pinFile, m_pin + "\n")) FailFile("cannot write " + pinFile);
    if (!host_system::SetEnvironment("QZR_PIN_FILE", pinFile)) FailInternal("cannot set QZR_PIN_FILE");
    m_pinSource = "from QZR_PIN_FILE (no terminal to ask)";
  }
}

std::string CDemoScenario::ConfigureProvider() {
  const std::string& module = m_modulePath;
  // With a private registry the demo may write its settings and read them back. Without one it
  // changes nothing and merely checks that the settings in force lead to its module.
  if (host_system::UsePrivateRegistry(File("registry.reg"))) {
    CModuleConfiguration::WriteModuleName(CModuleConfiguration::Read().CspName(), module);
    if (m_options.softHsm) CModuleConfiguration::WriteStandardProfile(true);
    // Read afresh after the writes, so the comparisons test what was stored and not what was
    // passed in.
    const CModuleConfiguration configuration = CModuleConfiguration::Read();
    if (configuration.ModuleName() != module) {
      FailCheck("the \"Provider\" value reads back as \"" + configuration.ModuleName() + "\"");
    }
    // The profile is written just for SoftHSMv2; for the software token it must already read as
    // false.
    if (configuration.StandardProfile() != m_options.softHsm) FailCheck("\"TokenProfile\" reads back wrong");
    return "\"Provider\" value names " + module + (m_options.softHsm ? ", standard token profile" : "") +
           " (registry file " + File("registry.reg") + ")";
  }
  // The machine's own registry is not the demo's to change: the default module name, or
  // one naming the same file, must already be in force.
  const CModuleConfiguration configuration = CModuleConfiguration::Read();
  const std::string configured = configuration.ModuleName();
  // A bare name is compared with the module's file name, a path with the whole path, both without
  // regard to case. "Token.dll" matches "C:\demo\token.dll", while "D:\other\token.dll" does not.
  const bool bareName = configured.find_first_of("/\\") == std::string::npos;
  const bool sameFile = bareName ? Lower(configured) == Lower(BaseName(module)) : Lower(configured) == Lower(module);
  if (!sameFile) {
    FailCheck("the configuration names the module \"" + configured + "\", not the software token " + module +
              "; run ksptool configure --module " + module);
  }
  return "module \"" + configured + "\" (" + (configuration.ModuleNameFromRegistry() ? "configured" : "default") +
         ") is the software token " + module;
}

std::string CDemoScenario::CheckProvider() {
  const CKspClient& client = m_context.Client();
  Bytes name, version;
  CheckStatus("reading \"Name\"", client.GetProperty(QZR_W("Name"), &name));
  CheckStatus("reading \"Version\"", client.GetProperty(QZR_W("Version"), &version));
  bool rsa = false;
  // Using |= keeps the result true once RSA has been seen, whatever entries follow.
  for (const AlgorithmEntry& entry : client.EnumAlgorithms(0)) rsa |= entry.name == "RSA";
  if (!rsa) FailCheck("EnumAlgorithms does not list RSA");
  // The report is collected in a string and shown just when the check fails, which keeps the
  // step's normal output to one line.
  std::ostringstream hashReport;
  if (!PrintHashProvider(hashReport, m_context.Library())) FailCheck("the MD0 hash provider failed: " + hashReport.str());
  DWORD versionNumber = 0;
  // A value of another size is not copied, and the version is then reported as 0.
  if (version.size() == 4) std::copy(version.begin(), version.end(), reinterpret_cast<uint8_t*>(&versionNumber));
  return BaseName(m_context.Library().LoadedPath()) + ", version " + std::to_string(versionNumber) +
         ", algorithm RSA, MD0 hash provider answers";
}

std::string CDemoScenario::CreateDemoKey() {
  KeyCreationRequest request;
  request.name = kKeyName;
  request.lengthBits = m_options.lengthBits;
  // Both uses are needed on this one key: the certificate and signature steps sign with it, and
  // RoundTrip decrypts with it.
  request.usage = ParseKeyUsage("sign,decrypt");
  CreateKey(m_context.Client(), request);
  return "\"" + std::string(kKeyName) + "\", RSA " + std::to_string(request.lengthBits) +
         " bits, sign and decrypt; PIN " + m_pinSource;
}

std::string CDemoScenario::ShowKey() {
  std::unique_ptr<CKspClientKey> key = OpenDemoKey();
  std::ostringstream report;
  if (!PrintKeyProperties(report, *key)) FailCheck("a key property was refused:\n" + report.str());
  const DWORD length = PropertyDword(*key, QZR_W("Length"));
  const DWORD usage = ReadKeyUsage(*key);
  if (length != m_options.lengthBits) FailCheck("\"Length\" reads " + std::to_string(length));
  // Masks before comparing, so further usage bits are allowed but both of these must be set. With
  // decrypt as 1 and signing as 2 the mask is 3: a usage of 7 passes, and a usage of 2 fails
  // because 2 & 3 is not 3.
  if ((usage & (NCRYPT_ALLOW_SIGNING_FLAG | NCRYPT_ALLOW_DECRYPT_FLAG)) !=
      (NCRYPT_ALLOW_SIGNING_FLAG | NCRYPT_ALLOW_DECRYPT_FLAG)) {
    FailCheck("\"Key Usage\" reads " + DescribeKeyUsage(usage));
  }
  // The 11 is fixed text and is not counted from the report.
  return "found again by name; 11 properties, Length " + std::to_string(length) + ", Key Usage " +
         DescribeKeyUsage(usage);
}

std::string CDemoScenario::ListKeys() {
  // Other keys may be present on the tokens, so the step looks for the demo key among them and
  // does not expect a list of one.
  const std::vector<KeyNameEntry> keys = m_context.Client().EnumKeys(nullptr);
  bool listed = false;
  for (const KeyNameEntry& entry : keys) listed |= entry.name == qzr_text::Utf8ToUtf16Lenient(kKeyName);
  if (!listed) FailCheck("EnumKeys does not list \"" + std::string(kKeyName) + "\"");
  std::unique_ptr<CKspClientKey> key = OpenDemoKey();
  Bytes reader;
  CheckStatus("reading \"SmartCardReader\"", key->GetProperty(QZR_W("SmartCardReader"), &reader));
  return std::to_string(keys.size()) + (keys.size() == 1 ? " key" : " keys") + ", \"" + kKeyName +
         "\" among them, on reader " + FormatKeyProperty(QZR_W("SmartCardReader"), reader);
}

std::string CDemoScenario::RequestCertificate() {
  std::unique_ptr<CKspClientKey> key = OpenDemoKey();
  const Bytes request =
      MakeCertificateRequest(*key, "CN=Korvane demo key,O=Korvane", FindDigest("sha256"));
  const std::string pem = File("request.pem");
  // The request goes to a file because OpenSSL reads it from there.
  WriteFileText(pem, EncodePem("CERTIFICATE REQUEST", request));
  std::string check = "signature checked with libgcrypt";
  if (m_openssl.Available()) {
    std::string output;
    if (!m_openssl.VerifyRequest(pem, &output)) FailCheck("openssl req -verify refused the request: " + output);
    check = "openssl req -verify: OK";
  }
  return std::to_string(request.size()) + "-byte request signed on the token; " + check;
}

std::string CDemoScenario::SelfSign() {
  std::unique_ptr<CKspClientKey> key = OpenDemoKey();
  SelfSignRequest request;
  request.subject = "CN=Korvane demo key,O=Korvane,OU=ksptool demo";
  request.days = 30;
  const CX509Certificate certificate = SelfSignCertificate(*key, request);
  // Stored before OpenSSL looks at it, so a refusal below fails the step with the certificate
  // already on the token.
  StoreCertificate(*key, certificate);
  const std::string pem = File("certificate.pem");
  WriteFileText(pem, EncodePem("CERTIFICATE", certificate.Der()));
  WriteFileBytes(File("certificate.der"), certificate.Der());
  std::string check = "signature checked with libgcrypt";
  if (m_openssl.Available()) {
    std::string output;
    if (!m_openssl.VerifySelfSigned(pem, &output)) FailCheck("openssl verify refused the certificate: " + output);
    check = "openssl verify: OK";
  }
  return "\"" + certificate.SubjectText() + "\" stored on the token; " + check;
}

std::string CDemoScenario::ExportPublicKey() {
  std::unique_ptr<CKspClientKey> key = OpenDemoKey();
  const Bytes blob = key->ExportPublicBlob();
  // From here on m_publicKey stands for the key: later steps verify and encrypt with this copy,
  // outside the provider.
  if (!CRsaPublicKey::FromBlob(blob, &m_publicKey)) FailCheck("the RSAPUBLICBLOB is malformed");
  WriteFileBytes(File("public-key.blob"), blob);
  WriteFileBytes(File("public-key.der"), m_publicKey.ToSubjectPublicKeyInfo());
  WriteFileText(File("public-key.pem"), EncodePem("PUBLIC KEY", m_publicKey.ToSubjectPublicKeyInfo()));
  CRsaPublicKey reread;
  // Encodes the key and decodes it again, so a mistake in either direction shows even where
  // OpenSSL cannot be run.
  if (!CRsaPublicKey::FromSubjectPublicKeyInfo(m_publicKey.ToSubjectPublicKeyInfo(), &reread) ||
      !(reread == m_publicKey)) {
    FailCheck("the SubjectPublicKeyInfo does not read back");
  }
  std::string check = "SubjectPublicKeyInfo reads back";
  if (m_openssl.Available()) {
    // A comparison of text, so both sides must write the hex digits in the same form, including
    // case and leading zeros.
    if (m_openssl.PublicKeyModulus(File("public-key.pem")) != HexOf(m_publicKey.Modulus())) {
      FailCheck("OpenSSL reads another modulus from public-key.pem");
    }
    check = "OpenSSL reads public-key.pem, same modulus";
  }
  return std::to_string(blob.size()) + "-byte RSAPUBLICBLOB, " + std::to_string(m_publicKey.Bits()) +
         " bits; " + check;
}

// Needs ExportPublicKey to have run, both for m_publicKey and for public-key.pem.
std::string CDemoScenario::SignAndVerify(const DigestAlgorithm& digest) {
  std::unique_ptr<CKspClientKey> key = OpenDemoKey();
  const std::string document = File("document.txt");
  // The digest's name is part of the file name, so the signatures of the different hashes do not
  // overwrite one another.
  const std::string signaturePath = File(std::string("document.") + digest.name + ".sig");
  WriteFileText(document, kDocument);
  const Bytes hash = ComputeDigest(digest, BytesOf(kDocument));
  const Bytes signature = SignHashValue(*key, &digest, hash);
  WriteFileBytes(signaturePath, signature);
  if (!VerifyHashValue(m_publicKey, &digest, hash, signature)) FailCheck("libgcrypt does not accept the signature");
  if (m_openssl.Available()) {
    std::string output;
    // OpenSSL gets the document and not the hash, so this checks ComputeDigest as well as the
    // signature.
    if (!m_openssl.VerifySignature(File("public-key.pem"), digest.name, document, signaturePath, &output)) {
      FailCheck("openssl dgst refused the signature: " + output);
    }
    return std::to_string(signature.size()) + "-byte signature; libgcrypt and openssl dgst: Verified OK";
  }
  return std::to_string(signature.size()) + "-byte signature; libgcrypt: valid";
}

std::string CDemoScenario::SignWithOtherHashes() {
  // The text SignAndVerify returns is dropped, since three results have to fit into one line of
  // report.
  for (const char* name : {"sha1", "sha384", "sha512"}) SignAndVerify(*FindDigest(name));
  return std::string("three signatures, each verified") + (m_openssl.Available() ? " by libgcrypt and OpenSSL" : "");
}

// The 32-byte secret fits the shortest key the demo accepts: 1024 bits are 128 bytes, and OAEP
// with SHA-256 leaves 128 - 2 * 32 - 2 = 62 of them for data, PKCS #1 v1.5 leaves 128 - 11 = 117.
std::string CDemoScenario::RoundTrip(const EncryptionPadding& padding) {
  std::unique_ptr<CKspClientKey> key = OpenDemoKey();
  // A session key, as a client would wrap one for the token's key.
  const Bytes secret = RandomBytes(32);
  const std::string tag = padding.oaepHash ? "oaep" : "pkcs1";
  // Both paddings mix in fresh random bytes, so the same secret must give a different ciphertext
  // on a second call.
  if (EncryptForKey(m_publicKey, padding, secret) == EncryptForKey(m_publicKey, padding, secret)) {
    FailCheck("two encryptions of the same secret came out equal: the padding is not random");
  }
  if (DecryptWithKey(*key, padding, EncryptForKey(m_publicKey, padding, secret)) != secret) {
    FailCheck("the token's decryption of ksptool's ciphertext differs from the secret");
  }
  if (!m_openssl.Available()) return "32-byte secret encrypted by ksptool (libgcrypt), decrypted on the token";
  const std::string plainPath = File("secret." + tag);
  const std::string cipherPath = File("secret." + tag + ".enc");
  WriteFileBytes(plainPath, secret);
  std::string output;
  if (!m_openssl.Encrypt(File("public-key.pem"), padding.oaepHash ? padding.oaepHash->name : "", plainPath,
                         cipherPath, &output)) {
    FailCheck("openssl pkeyutl could not encrypt: " + output);
  }
  // The second ciphertext comes from OpenSSL, so the token's decryption is tested against an
  // encoder other than ksptool's own.
  if (DecryptWithKey(*key, padding, ReadFileBytes(cipherPath)) != secret) {
    FailCheck("the token's decryption of OpenSSL's ciphertext differs from the secret");
  }
  return "32-byte secret encrypted by OpenSSL and by ksptool, both decrypted on the token";
}

std::string CDemoScenario::TlsClientAuthentication() {
  std::string output;
  // The client certificate is made from the exported public key alone; the private key stays on
  // the token and signs during the handshake.
  if (!m_openssl.MakeTlsCertificates(m_workspace->Folder(), File("public-key.pem"),
                                     "/CN=Korvane demo key/O=Korvane", &output)) {
    FailCheck("openssl could not make the CA and the certificates: " + output);
  }
  CTlsServer server(File("ca.pem"), File("server.pem"), File("server.key"), File("tls-server.log"));
  const unsigned port = server.WaitForPort();
  // Port 0 means that the server did not come up; Finish then supplies its log for the message.
  if (port == 0) FailCheck("openssl s_server did not start: " + server.Finish());
  TlsClientRequest request;
  request.host = "127.0.0.1";
  request.port = port;
  request.certificateFile = File("tls-client.pem");
  request.caFile = File("ca.pem");
  std::unique_ptr<CKspClientKey> key = OpenDemoKey();
  const TlsClientResult result = RunTlsClient(*key, request);
  // Called before either result is judged, so the server has ended and its log is at hand
  // whichever way the handshake went.
  const std::string log = server.Finish();
  if (!result.accepted) FailCheck("the TLS handshake with openssl s_server failed: " + result.error);
  // The client's success alone is not enough: in TLS 1.3 a client can finish its side before the
  // server has checked the client's certificate and signature, so the server's own count is read
  // too.
  if (log.find("1 server accepts that finished") == std::string::npos) {
    FailCheck("openssl s_server did not finish the handshake: " + log);
  }
  return result.protocol + ", client signature " + result.signatureScheme +
         " made by SignHash (BCRYPT_PAD_PSS); openssl s_server -Verify 1 took the certificate issued "
         "by the demo CA";
}

std::string CDemoScenario::ReloadProvider() {
  // Drops the loaded provider, so OpenDemoKey has to load it again and find the key from what the
  // token stored. Comparing the public key shows that it is the same key, and signing shows that
  // its private part is usable.
  m_context.Unload();
  std::unique_ptr<CKspClientKey> key = OpenDemoKey();
  CRsaPublicKey again;
  if (!CRsaPublicKey::FromBlob(key->ExportPublicBlob(), &again) || !(again == m_publicKey)) {
    FailCheck("after the reload the key exports another public key");
  }
  const DigestAlgorithm& digest = *FindDigest("sha256");
  const Bytes hash = ComputeDigest(digest, BytesOf(kDocument));
  if (!VerifyHashValue(m_publicKey, &digest, hash, SignHashValue(*key, &digest, hash))) {
    FailCheck("the signature made after the reload does not verify");
  }
  return "provider unloaded and loaded again: the key is read from the token's files and signs";
}

// Also runs after failed steps, so it relies on nothing that a step should have set up. With 14
// passed, 1 failed and 1 skipped it prints "14 of 16 steps passed, 1 failed, 1 skipped".
void CDemoScenario::PrintSummary(const CDemoSteps& steps) {
  std::ostream& out = m_context.Out();
  const int total = steps.Passed() + steps.Failed() + steps.Skipped();
  out << "\nSummary: " << steps.Passed() << " of " << total << " steps passed";
  if (steps.Failed()) out << ", " << steps.Failed() << " failed, " << steps.Skipped() << " skipped";
  out << " (" << Seconds(steps.ElapsedMilliseconds()) << ").\n";
  if (m_openssl.Available()) {
    out << "Checked by " << m_openssl.Version()
        << ": the certificate (openssl verify), the signatures (openssl dgst),\n"
           "the public key (openssl rsa), ciphertexts made by OpenSSL (openssl pkeyutl) and the\n"
           "TLS 1.3 client certificate and signature (openssl s_server);\n"
           "and by ksptool's own libgcrypt " << GcryptVersion() << " code.\n";
  } else {
    out << "Checked by ksptool's own libgcrypt " << GcryptVersion()
        << " code: the certificate's signature, the signatures,\n"
           "the public key and the ciphertexts (OpenSSL is not run from this build).\n";
  }
  // Null when the folder could not be made, and then there is nothing to say about its files.
  if (m_workspace) {
    out << (m_workspace->Kept() ? "Files kept in " + m_workspace->Folder() + "\n"
                                : "The temporary folder is removed (--keep keeps it).\n");
  }
}
