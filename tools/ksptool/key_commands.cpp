// create, show and export.
#include "tools/ksptool/commands.h"
#include "tools/ksptool/command_output.h"
#include "tools/ksptool/key_creation.h"
#include "tools/ksptool/key_export.h"
#include "tools/ksptool/key_report.h"
#include "tools/ksptool/property_format.h"
#include "tools/ksptool/tool_failure.h"
#include "tools/ksptool/wide_text.h"

void RunCreate(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(1, 1, FindCommand("create")->usage);
  KeyCreationRequest request;
  request.name = line.Positional(0);
  request.lengthBits = line.Number("length", 2048, 512, 16384);
  request.usage = ParseKeyUsage(line.Value("usage", "sign,decrypt"));
  request.silent = line.Has("silent");
  std::unique_ptr<CKspClientKey> key = CreateKey(context.Client(), request);
  context.Out() << "created key \"" << key->NameText() << "\": RSA " << request.lengthBits
                << " bits, usage " << DescribeKeyUsage(request.usage) << "\n";
}

void RunShow(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(1, 1, FindCommand("show")->usage);
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(WideFromUtf8(line.Positional(0)), 0);
  if (!PrintKeyProperties(context.Out(), *key)) {
    FailCheck("the provider refused some properties of \"" + key->NameText() + "\" (shown above)");
  }
}

void RunExport(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(1, 1, FindCommand("export")->usage);
  const PublicKeyFormat format = ParsePublicKeyFormat(line.Value("format", "pem"));
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(WideFromUtf8(line.Positional(0)), 0);
  const Bytes blob = key->ExportPublicBlob();
  CRsaPublicKey publicKey;
  if (!CRsaPublicKey::FromBlob(blob, &publicKey)) {
    FailCheck("the provider's RSAPUBLICBLOB (" + std::to_string(blob.size()) +
              " bytes) is not a well-formed RSA public-key blob");
  }
  WriteCommandOutput(context.Out(), line, "public key of \"" + key->NameText() + "\"",
                     EncodePublicKey(publicKey, blob, format));
}
