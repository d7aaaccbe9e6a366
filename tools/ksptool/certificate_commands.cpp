// set-cert, self-sign and request.
#include "platform/utf16.h"
#include "tools/ksptool/certificate_enrolment.h"
#include "tools/ksptool/command_output.h"
#include "tools/ksptool/commands.h"
#include "tools/ksptool/host_system.h"
#include "tools/ksptool/pem_armor.h"
#include "tools/ksptool/tool_failure.h"

// Stores a certificate from outside for an existing key. The argument count is checked before
// either positional is read, and the certificate is loaded before the key is opened.
// StoreCertificate makes the comparison with the key's own public key, so the message below is
// reached only after that.
void RunSetCert(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(2, 2, FindCommand("set-cert")->usage);
  const CX509Certificate certificate = CX509Certificate::Load(line.Positional(1));
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(qzr_text::Utf8ToUtf16Lenient(line.Positional(0)), 0);
  StoreCertificate(*key, certificate);
  context.Out() << "certificate \"" << certificate.SubjectText() << "\" (" << certificate.Der().size()
                << " bytes) stored for \"" << key->NameText()
                << "\"; a token keeps the first certificate stored for a key\n";
}

// Makes a certificate signed by its own key, stores it if the token has none for that key, and
// writes it out in either case. Options are checked first, then the key is opened, the token is
// asked for a certificate, and only then is the new one signed.
void RunSelfSign(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(1, 1, FindCommand("self-sign")->usage);
  SelfSignRequest request;
  request.subject = line.Value("subject");
  request.days = line.Number("days", 365, 1, 36500);
  // Without --hash: SHA-256 for RSA, the curve's hash for ECDSA.
  if (line.Has("hash")) request.digest = &DigestNamed(line.Value("hash"));
  const std::string format = line.Value("format", "pem");
  // Checked before the key is opened, so a mistyped format costs no signature and changes nothing
  // on the token.
  if (format != "pem" && format != "der") FailUsage("unknown format \"" + format + "\"; use pem or der");
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(qzr_text::Utf8ToUtf16Lenient(line.Positional(0)), 0);
  Bytes stored;
  // This has to be asked before StoreCertificate runs, since afterwards the new certificate itself
  // could be the answer. Only the result counts here; the bytes read are not used.
  const bool hadCertificate = ReadStoredCertificate(*key, &stored);
  const CX509Certificate certificate = SelfSignCertificate(*key, request);
  if (hadCertificate) {
    // The token would keep its first certificate and silently drop this one.
    context.Out() << "self-signed certificate \"" << certificate.SubjectText() << "\" made for \""
                  << key->NameText() << "\" but not stored: the token keeps the first certificate stored "
                  << "for a key, and it has one\n";
  } else {
    StoreCertificate(*key, certificate);
    context.Out() << "self-signed certificate \"" << certificate.SubjectText() << "\" made and stored for \""
                  << key->NameText() << "\"\n";
  }
  // Runs on both branches, so a certificate that was not stored still reaches the user.
  WriteCommandOutput(context.Out(), line, "certificate",
                     format == "pem" ? BytesOf(EncodePem("CERTIFICATE", certificate.Der())) : certificate.Der());
}

// Makes a certificate request and writes it out; nothing is stored for the key. A null digest
// leaves the choice to MakeCertificateRequest, which knows the key type once it has exported the
// public key.
void RunRequest(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(1, 1, FindCommand("request")->usage);
  // Without --hash: SHA-256 for RSA, the curve's hash for ECDSA.
  const DigestAlgorithm* digest = line.Has("hash") ? &DigestNamed(line.Value("hash")) : nullptr;
  const std::string format = line.Value("format", "pem");
  if (format != "pem" && format != "der") FailUsage("unknown format \"" + format + "\"; use pem or der");
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(qzr_text::Utf8ToUtf16Lenient(line.Positional(0)), 0);
  const Bytes request = MakeCertificateRequest(*key, line.Value("subject"), digest);
  context.Out() << "certificate request for \"" << key->NameText() << "\" signed on its token\n";
  WriteCommandOutput(context.Out(), line, "certificate request",
                     format == "pem" ? BytesOf(EncodePem("CERTIFICATE REQUEST", request)) : request);
}

// Links the certificate already held by the token to its key in the user's store. It makes no
// certificate itself, so set-cert or self-sign has to come first.
void RunLinkStore(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(1, 1, FindCommand("link-store")->usage);
  std::string problem;
  // Without a user store, the call with empty arguments serves only to fill in the explanation,
  // which then ends the command as a usage error before a key is opened.
  if (!host_system::HasUserCertificateStore()) {
    host_system::LinkCertificateToKey(Bytes(), std::string(), std::string(), &problem);
    FailUsage(problem);
  }
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(qzr_text::Utf8ToUtf16Lenient(line.Positional(0)), 0);
  Bytes der;
  if (!ReadStoredCertificate(*key, &der)) {
    FailCheck("the token holds no certificate for the key \"" + key->NameText() +
              "\"; store one first (set-cert or self-sign)");
  }
  // The key name and the provider name go along with the certificate because the store entry has
  // to point back to the key on the token.
  if (!host_system::LinkCertificateToKey(der, key->NameText(), qzr_text::Utf16ToUtf8(CKspLibrary::kProviderName),
                                         &problem)) {
    FailCheck("the certificate of \"" + key->NameText() + "\" could not be linked: " + problem);
  }
  context.Out() << "certificate of \"" << key->NameText() << "\" (" << der.size()
                << " bytes) put into the current user's \"My\" store, linked to the key on the "
                << "\"" << qzr_text::Utf16ToUtf8(CKspLibrary::kProviderName) << "\"\n";
}
