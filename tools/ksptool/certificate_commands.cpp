// set-cert and self-sign.
#include "tools/ksptool/certificate_enrolment.h"
#include "tools/ksptool/command_output.h"
#include "tools/ksptool/commands.h"
#include "tools/ksptool/pem_armor.h"
#include "tools/ksptool/tool_failure.h"
#include "tools/ksptool/wide_text.h"

void RunSetCert(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(2, 2, FindCommand("set-cert")->usage);
  const CX509Certificate certificate = CX509Certificate::Load(line.Positional(1));
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(WideFromUtf8(line.Positional(0)), 0);
  StoreCertificate(*key, certificate);
  context.Out() << "certificate \"" << certificate.SubjectText() << "\" (" << certificate.Der().size()
                << " bytes) stored for \"" << key->NameText()
                << "\"; a token keeps the first certificate stored for a key\n";
}

void RunSelfSign(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(1, 1, FindCommand("self-sign")->usage);
  SelfSignRequest request;
  request.subject = line.Value("subject");
  request.days = line.Number("days", 365, 1, 36500);
  request.digest = &DigestNamed(line.Value("hash", "sha256"));
  const std::string format = line.Value("format", "pem");
  if (format != "pem" && format != "der") FailUsage("unknown format \"" + format + "\"; use pem or der");
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(WideFromUtf8(line.Positional(0)), 0);
  const CX509Certificate certificate = SelfSignCertificate(*key, request);
  StoreCertificate(*key, certificate);
  context.Out() << "self-signed certificate \"" << certificate.SubjectText() << "\" made and stored for \""
                << key->NameText() << "\"\n";
  WriteCommandOutput(context.Out(), line, "certificate",
                     format == "pem" ? BytesOf(EncodePem("CERTIFICATE", certificate.Der())) : certificate.Der());
}
