// sign and verify.
#include "platform/utf16.h"
#include "tools/ksptool/commands.h"
#include "tools/ksptool/command_output.h"
#include "tools/ksptool/ecdsa_signature.h"
#include "tools/ksptool/file_io.h"
#include "tools/ksptool/key_export.h"
#include "tools/ksptool/signing.h"
#include "tools/ksptool/tool_failure.h"

namespace {

// --hash as given: not at all (the key's default), "none" (digest null: the value is
// signed without a DigestInfo, pszAlgId null) or a hash.
struct DigestChoice {
  bool given;
  const DigestAlgorithm* digest;
};

DigestChoice DigestOption(const CCommandLine& line) {
  if (!line.Has("hash")) return {false, FindDigest("sha256")};
  const std::string name = line.Value("hash");
  if (name == "none") return {true, nullptr};
  return {true, &DigestNamed(name)};
}

// The signature a command makes or checks: PKCS #1 v1.5, PSS with --pss, whose salt is
// as long as the hash unless --salt says otherwise (the length TLS 1.3 uses), or ECDSA
// for an ECDSA key.
struct SignatureScheme {
  bool pss;
  uint32_t saltLength;
  bool ecdsa = false;
};

SignatureScheme SchemeOption(const CCommandLine& line, const DigestAlgorithm* digest) {
  if (!line.Has("pss")) {
    if (line.Has("salt")) FailUsage("--salt goes with --pss");
    return {false, 0};
  }
  if (!digest) FailUsage("--pss needs a hash: --hash none signs without one");
  return {true, line.Number("salt", static_cast<uint32_t>(digest->length), 0, 0xFFFF)};
}

// What --format asks of a signature file: r || s as the provider gives it (and every RSA
// signature), or for ECDSA the DER Ecdsa-Sig-Value that OpenSSL and certificates carry.
bool DerFormatOption(const CCommandLine& line) {
  const std::string format = line.Value("format", "raw");
  if (format != "raw" && format != "der") FailUsage("unknown format \"" + format + "\"; use raw or der");
  return format == "der";
}

// An ECDSA key signs the hash itself: no DigestInfo and no PSS; without --hash the hash
// of its curve's size.
const DigestAlgorithm& EcdsaDigest(const DigestChoice& choice, SignatureScheme* scheme,
                                   const EcdsaCurve& curve, const CKspClientKey& key) {
  if (scheme->pss) FailUsage("--pss is an RSA padding; \"" + key.NameText() + "\" is an ECDSA key");
  if (choice.given && !choice.digest) {
    FailUsage("--hash none is for RSA keys: \"" + key.NameText() +
              "\" is an ECDSA key, which signs the hash itself; give the hash with --hash and --raw");
  }
  scheme->ecdsa = true;
  return choice.given ? *choice.digest : DefaultDigest(curve);
}

std::string SchemeText(const SignatureScheme& scheme, const DigestAlgorithm* digest) {
  if (scheme.ecdsa) return std::string("ECDSA, ") + digest->name;
  if (scheme.pss) {
    return std::string("RSA-PSS, ") + digest->name + ", salt " +
           std::to_string(scheme.saltLength) + " bytes";
  }
  return std::string("PKCS #1 v1.5, ") + (digest ? digest->name : "no DigestInfo");
}

// r || s of the curve's size as it is, or else read as DER.
bool VerifyEcdsaFile(const CEcPublicKey& key, const DigestAlgorithm& digest, const Bytes& hash,
                     const Bytes& signature) {
  if (signature.size() == 2 * key.Curve().curve->coordinateBytes && key.Verify(digest, hash, signature)) {
    return true;
  }
  Bytes rs;
  return EcdsaSignatureFromDer(signature, key.Curve().curve->coordinateBytes, &rs) &&
         key.Verify(digest, hash, rs);
}

}  // namespace

void RunSign(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(2, 2, FindCommand("sign")->usage);
  const DigestChoice choice = DigestOption(line);
  SignatureScheme scheme = SchemeOption(line, choice.digest);
  const bool der = DerFormatOption(line);
  const std::string& file = line.Positional(1);
  const Bytes contents = ReadFileBytes(file);
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(qzr_text::Utf8ToUtf16Lenient(line.Positional(0)), 0);
  const EcdsaCurve* curve = KeyCurve(*key);
  const DigestAlgorithm* digest = curve ? &EcdsaDigest(choice, &scheme, *curve, *key) : choice.digest;
  if (der && !curve) FailUsage("--format der is for ECDSA signatures; an RSA signature has one form");
  const Bytes hash = HashToSign(digest, contents, line.Has("raw"));
  Bytes signature;
  if (curve) {
    signature = SignHashValueEcdsa(*key, hash);
    if (der) signature = EcdsaSignatureToDer(signature);
  } else {
    signature = scheme.pss ? SignHashValuePss(*key, *digest, hash, scheme.saltLength)
                           : SignHashValue(*key, digest, hash);
  }
  std::string what = "signature (" + SchemeText(scheme, digest);
  if (curve) what += der ? ", DER" : ", r || s";
  WriteCommandOutput(context.Out(), line, what + ")", signature, file + ".sig");
}

void RunVerify(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(3, 3, FindCommand("verify")->usage);
  const DigestChoice choice = DigestOption(line);
  SignatureScheme scheme = SchemeOption(line, choice.digest);
  const Bytes contents = ReadFileBytes(line.Positional(1));
  const Bytes signature = ReadFileBytes(line.Positional(2));
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(qzr_text::Utf8ToUtf16Lenient(line.Positional(0)), 0);
  const CPublicKey publicKey = ExportedPublicKey(*key);
  const DigestAlgorithm* digest =
      publicKey.IsEc() ? &EcdsaDigest(choice, &scheme, publicKey.Ec().Curve(), *key) : choice.digest;
  const Bytes hash = HashToSign(digest, contents, line.Has("raw"));
  bool valid;
  if (publicKey.IsEc()) {
    valid = VerifyEcdsaFile(publicKey.Ec(), *digest, hash, signature);
  } else {
    valid = scheme.pss ? VerifyHashValuePss(publicKey.Rsa(), *digest, hash, scheme.saltLength, signature)
                       : VerifyHashValue(publicKey.Rsa(), digest, hash, signature);
  }
  if (!valid) {
    FailCheck("the signature in \"" + line.Positional(2) + "\" does not match \"" +
              line.Positional(1) + "\" under the public key of \"" + key->NameText() + "\"");
  }
  context.Out() << "signature OK: \"" << line.Positional(2) << "\" is a valid "
                << SchemeText(scheme, digest) << " signature of \"" << line.Positional(1)
                << "\" by \"" << key->NameText() << "\"\n";
}
