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

// The signature a command makes or checks: PKCS #1 v1.5, or PSS with --pss, whose salt
// is as long as the hash unless --salt says otherwise (the length TLS 1.3 uses).
struct SignatureScheme {
  bool pss;
  uint32_t saltLength;
};

SignatureScheme SchemeOption(const CCommandLine& line, const DigestAlgorithm* digest) {
  if (!line.Has("pss")) {
    if (line.Has("salt")) FailUsage("--salt goes with --pss");
    return {false, 0};
  }
  if (!digest) FailUsage("--pss needs a hash: --hash none signs without one");
  return {true, line.Number("salt", static_cast<uint32_t>(digest->length), 0, 0xFFFF)};
}

std::string SchemeText(const SignatureScheme& scheme, const DigestAlgorithm* digest) {
  if (scheme.pss) {
    return std::string("RSA-PSS, ") + digest->name + ", salt " +
           std::to_string(scheme.saltLength) + " bytes";
  }
  return std::string("PKCS #1 v1.5, ") + (digest ? digest->name : "no DigestInfo");
}

}  // namespace

void RunSign(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(2, 2, FindCommand("sign")->usage);
  const DigestAlgorithm* digest = DigestOption(line);
  const SignatureScheme scheme = SchemeOption(line, digest);
  const std::string& file = line.Positional(1);
  const Bytes hash = HashToSign(digest, ReadFileBytes(file), line.Has("raw"));
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(WideFromUtf8(line.Positional(0)), 0);
  const Bytes signature = scheme.pss ? SignHashValuePss(*key, *digest, hash, scheme.saltLength)
                                     : SignHashValue(*key, digest, hash);
  WriteCommandOutput(context.Out(), line, "signature (" + SchemeText(scheme, digest) + ")",
                     signature, file + ".sig");
}

void RunVerify(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(3, 3, FindCommand("verify")->usage);
  const DigestAlgorithm* digest = DigestOption(line);
  const SignatureScheme scheme = SchemeOption(line, digest);
  const Bytes hash = HashToSign(digest, ReadFileBytes(line.Positional(1)), line.Has("raw"));
  const Bytes signature = ReadFileBytes(line.Positional(2));
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(WideFromUtf8(line.Positional(0)), 0);
  const CRsaPublicKey publicKey = ExportedPublicKey(*key);
  const bool valid = scheme.pss
                         ? VerifyHashValuePss(publicKey, *digest, hash, scheme.saltLength, signature)
                         : VerifyHashValue(publicKey, digest, hash, signature);
  if (!valid) {
    FailCheck("the signature in \"" + line.Positional(2) + "\" does not match \"" +
              line.Positional(1) + "\" under the public key of \"" + key->NameText() + "\"");
  }
  context.Out() << "signature OK: \"" << line.Positional(2) << "\" is a valid "
                << SchemeText(scheme, digest) << " signature of \"" << line.Positional(1)
                << "\" by \"" << key->NameText() << "\"\n";
}
