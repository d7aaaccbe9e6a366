// sign and verify.
#include "tools/ksptool/commands.h"
#include "tools/ksptool/command_output.h"
#include "tools/ksptool/file_io.h"
#include "tools/ksptool/key_export.h"
#include "tools/ksptool/signing.h"
#include "tools/ksptool/tool_failure.h"
#include "tools/ksptool/wide_text.h"

namespace {

// Null for "none": the value is signed without a DigestInfo (pszAlgId null).
const DigestAlgorithm* DigestOption(const CCommandLine& line) {
  const std::string name = line.Value("hash", "sha256");
  if (name == "none") return nullptr;
  return &DigestNamed(name);
}

}  // namespace

void RunSign(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(2, 2, FindCommand("sign")->usage);
  const DigestAlgorithm* digest = DigestOption(line);
  const std::string& file = line.Positional(1);
  const Bytes hash = HashToSign(digest, ReadFileBytes(file), line.Has("raw"));
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(WideFromUtf8(line.Positional(0)), 0);
  const Bytes signature = SignHashValue(*key, digest, hash);
  WriteCommandOutput(context.Out(), line,
                     std::string("signature (PKCS #1 v1.5, ") + (digest ? digest->name : "no DigestInfo") + ")",
                     signature, file + ".sig");
}

void RunVerify(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(3, 3, FindCommand("verify")->usage);
  const DigestAlgorithm* digest = DigestOption(line);
  const Bytes hash = HashToSign(digest, ReadFileBytes(line.Positional(1)), line.Has("raw"));
  const Bytes signature = ReadFileBytes(line.Positional(2));
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(WideFromUtf8(line.Positional(0)), 0);
  const CRsaPublicKey publicKey = ExportedPublicKey(*key);
  if (!VerifyHashValue(publicKey, digest, hash, signature)) {
    FailCheck("the signature in \"" + line.Positional(2) + "\" does not match \"" +
              line.Positional(1) + "\" under the public key of \"" + key->NameText() + "\"");
  }
  context.Out() << "signature OK: \"" << line.Positional(2) << "\" is a valid PKCS #1 v1.5 signature of \""
                << line.Positional(1) << "\" by \"" << key->NameText() << "\"\n";
}
