// create, show, export, list and delete.
#include <cstring>

#include "platform/utf16.h"
#include "tools/ksptool/commands.h"
#include "tools/ksptool/command_output.h"
#include "tools/ksptool/key_creation.h"
#include "tools/ksptool/key_export.h"
#include "tools/ksptool/key_report.h"
#include "tools/ksptool/property_format.h"
#include "tools/ksptool/status_text.h"
#include "tools/ksptool/tool_failure.h"

// Checks the options before CreateKey is called, so a usage mistake leaves no new key behind. A
// null request.curve means RSA throughout, and a set one means ECDSA.
void RunCreate(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(1, 1, FindCommand("create")->usage);
  KeyCreationRequest request;
  request.name = line.Positional(0);
  request.curve = ParseKeyAlgorithm(line.Value("algorithm", "rsa"));
  request.lengthBits = line.Number("length", 2048, 512, 16384);
  request.silent = line.Has("silent");
  if (request.curve) {
    // lengthBits already holds the default by now, so only Has can tell whether the user gave a
    // length.
    if (line.Has("length")) FailUsage("--length is for RSA keys; an ECDSA key is as long as its curve");
    // An ECDSA key signs and nothing else.
    request.usage = ParseKeyUsage(line.Value("usage", "sign"));
    // Compared for equality, not tested as a bit, so "sign,decrypt" is refused as well.
    if (request.usage != NCRYPT_ALLOW_SIGNING_FLAG) FailUsage("an ECDSA key only signs: use --usage sign");
  } else {
    request.usage = ParseKeyUsage(line.Value("usage", "sign,decrypt"));
  }
  std::unique_ptr<CKspClientKey> key = CreateKey(context.Client(), request);
  const std::string kind = request.curve ? std::string("ECDSA ") + request.curve->displayName
                                         : "RSA " + std::to_string(request.lengthBits) + " bits";
  context.Out() << "created key \"" << key->NameText() << "\": " << kind << ", usage "
                << DescribeKeyUsage(request.usage) << "\n";
}

void RunShow(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(1, 1, FindCommand("show")->usage);
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(qzr_text::Utf8ToUtf16Lenient(line.Positional(0)), 0);
  // The properties are printed first and the failure is raised afterwards, so the user still sees
  // those that could be read.
  if (!PrintKeyProperties(context.Out(), *key)) {
    FailCheck("the provider refused some properties of \"" + key->NameText() + "\" (shown above)");
  }
}

void RunExport(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(1, 1, FindCommand("export")->usage);
  // Parsed before the key is opened, so a wrong format name ends the command early.
  const PublicKeyFormat format = ParsePublicKeyFormat(line.Value("format", "pem"));
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(qzr_text::Utf8ToUtf16Lenient(line.Positional(0)), 0);
  Bytes blob;
  // One export gives both the parsed key and the provider's blob, and the encoder below takes the
  // two together with the format.
  const CPublicKey publicKey = ExportedPublicKey(*key, &blob);
  WriteCommandOutput(context.Out(), line, "public key of \"" + key->NameText() + "\"",
                     EncodePublicKey(publicKey, blob, format));
}

namespace {

// "token \"Reader 1\", RSA 2048 bits, usage sign, decrypt" (or "ECDSA P-256" for the
// algorithm), or what the provider refused.
std::string DescribeListedKey(const CKspClientKey& key) {
  // No refused property ends the listing: a missing reader shows its status name, while a missing
  // length or usage is left out of the text.
  Bytes reader;
  const SECURITY_STATUS readerStatus = key.GetProperty(QZR_W("SmartCardReader"), &reader);
  std::string text = readerStatus == 0 ? "token " + FormatKeyProperty(QZR_W("SmartCardReader"), reader)
                                       : "token unknown (" + StatusName(readerStatus) + ")";
  Bytes length;
  DWORD bits = 0;
  // The curve is tried first, and Length is read only when there is none, so an ECDSA key is shown
  // by its curve and not by a bit count.
  if (const EcdsaCurve* curve = KeyCurve(key)) {
    text += std::string(", ECDSA ") + curve->displayName;
  } else if (key.GetProperty(QZR_W("Length"), &length) == 0 && length.size() == sizeof bits) {
    // The property arrives as raw bytes. The size check before the copy guarantees a full DWORD,
    // and memcpy needs no alignment; 00 08 00 00 reads as 2048 on a little-endian machine.
    std::memcpy(&bits, length.data(), sizeof bits);
    text += ", RSA " + std::to_string(bits) + " bits";
  }
  Bytes usage;
  DWORD usageFlags = 0;
  if (key.GetProperty(QZR_W("Key Usage"), &usage) == 0 && usage.size() == sizeof usageFlags) {
    // Copied under the same size rule as the length, since the flags are a DWORD too.
    std::memcpy(&usageFlags, usage.data(), sizeof usageFlags);
    text += ", usage " + DescribeKeyUsage(usageFlags);
  }
  return text;
}

}  // namespace

void RunList(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(0, 0, FindCommand("list")->usage);
  const std::vector<KeyNameEntry> keys = context.Client().EnumKeys(nullptr);
  for (const KeyNameEntry& entry : keys) {
    std::unique_ptr<CKspClientKey> key;
    // TryOpenKey returns a status, so a key that cannot be opened gets its own line with the
    // reason and the loop goes on to the next. The key is dereferenced below only when that status
    // is 0.
    const SECURITY_STATUS status = context.Client().TryOpenKey(entry.name, 0, &key);
    context.Out() << "\"" << qzr_text::Utf16ToUtf8(entry.name) << "\": "
                  << (status == 0 ? DescribeListedKey(*key) : "cannot be opened: " + StatusName(status))
                  << "\n";
  }
  if (keys.empty()) {
    context.Out() << "no keys on the present tokens (ksptool doctor shows what the module reports)\n";
  } else {
    // Counts the names enumerated, including keys that could not be opened: three names with one
    // refused still give "3 keys".
    context.Out() << keys.size() << (keys.size() == 1 ? " key\n" : " keys\n");
  }
}

// Deleting cannot be undone, so the command insists on --yes and checks for it before it opens the
// key.
void RunDelete(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(1, 1, FindCommand("delete")->usage);
  if (!line.Has("yes")) {
    FailUsage("delete removes the key, its public key and its certificate from the token for good; "
              "add --yes to go ahead");
  }
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(qzr_text::Utf8ToUtf16Lenient(line.Positional(0)), 0);
  // The silent flag asks the provider to show no user interface of its own.
  key->Delete(line.Has("silent") ? NCRYPT_SILENT_FLAG : 0);
  // The name is read after the deletion, so NameText must not depend on the key still being on the
  // token.
  context.Out() << "deleted key \"" << key->NameText() << "\" from its token\n";
}
