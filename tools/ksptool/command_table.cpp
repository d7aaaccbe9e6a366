/*
 * Holds the static description of the commands and the lookup by name. A row ties the word typed
 * by the user to its help text, its accepted options and the handler that does the work. The table
 * is built once, on first use, and is not changed afterwards, so callers may keep references and
 * pointers into it. Handlers use the same lookup to reach their own usage text, as RunDemo does
 * with "demo".
 */
#include "tools/ksptool/commands.h"

namespace {

// Options that several commands share, so that they take a value, or none, in the same way
// everywhere. The rows below copy them. An option whose flag is false leaves the next word alone:
// in "sign NAME --pss FILE", FILE stays a positional.
const OptionSpec kHash{"hash", true};
const OptionSpec kOut{"out", true};
const OptionSpec kRaw{"raw", false};
const OptionSpec kOaep{"oaep", true};
const OptionSpec kLabel{"label", true};
const OptionSpec kPss{"pss", false};
const OptionSpec kSalt{"salt", true};

}  // namespace

// Usage text and option list are separate columns and must be changed together: an option named in
// the usage text alone would still be refused as unknown. Rules between options, such as
// "--pin-pad | --softhsm", cannot be put in the list and are left to the handler.
const std::vector<CommandInfo>& CommandTable() {
  // A function-local static is built when first needed and lives until the program ends, and C++
  // guarantees that it is built once even if threads race here.
  static const std::vector<CommandInfo> kCommands = {
      {"info", "info", "provider properties, algorithms and the MD0 hash provider", {}, RunInfo},
      {"create",
       "create NAME [--algorithm rsa|ecdsa-p256|ecdsa-p384|ecdsa-p521] [--length BITS] "
       "[--usage sign,decrypt|sign|decrypt|none] [--silent]",
       "make an RSA or ECDSA key pair on the first token (CreatePersistedKey, FinalizeKey)",
       {{"algorithm", true}, {"length", true}, {"usage", true}, {"silent", false}}, RunCreate},
      {"list", "list", "every key on the present tokens (EnumKeys): name, token, length, usage", {},
       RunList},
      {"show", "show NAME", "every key property of a key, in words", {}, RunShow},
      {"delete", "delete NAME --yes [--silent]",
       "remove the key, its public key and its certificate from its token (DeleteKey)",
       {{"yes", false}, {"silent", false}}, RunDelete},
      {"export", "export NAME [--format pem|der|blob] [--out FILE]",
       "the public key: RSAPUBLICBLOB or ECCPUBLICBLOB as given, or as SubjectPublicKeyInfo",
       {{"format", true}, kOut}, RunExport},
      {"sign",
       "sign NAME FILE [--hash sha256|sha1|sha384|sha512|none] [--raw] [--pss [--salt N]] "
       "[--format raw|der] [--out SIGFILE]",
       "hash FILE (or take it as the hash with --raw) and sign with PKCS #1 v1.5, with "
       "RSA-PSS (salt as long as the hash unless --salt), or with ECDSA (r || s, or DER with "
       "--format der; the curve's hash unless --hash)",
       {kHash, kRaw, kPss, kSalt, {"format", true}, kOut}, RunSign},
      {"verify", "verify NAME FILE SIGFILE [--hash ...] [--raw] [--pss [--salt N]]",
       "check a signature with the key's exported public key (ECDSA: r || s or DER)",
       {kHash, kRaw, kPss, kSalt}, RunVerify},
      {"encrypt", "encrypt NAME FILE [--oaep HASH [--label TEXT]] [--out FILE]",
       "encrypt FILE for the key with its exported public key (in ksptool)",
       {kOaep, kLabel, kOut}, RunEncrypt},
      {"decrypt", "decrypt NAME FILE [--oaep HASH [--label TEXT]] [--out FILE]",
       "decrypt FILE with the key on the token", {kOaep, kLabel, kOut}, RunDecrypt},
      {"set-cert", "set-cert NAME CERTFILE",
       "store a certificate (DER or PEM) for the key on its token", {}, RunSetCert},
      {"self-sign", "self-sign NAME --subject \"CN=...\" [--days N] [--hash HASH] [--format pem|der] [--out FILE]",
       "make a self-signed X.509 v3 certificate signed on the token, store it and write it",
       {{"subject", true}, {"days", true}, kHash, {"format", true}, kOut}, RunSelfSign},
      {"tls-client", "tls-client NAME --connect ADDRESS:PORT --cert CERTFILE --ca CAFILE [--break-signature]",
       "TLS 1.3 handshake with the key as client key, signed with RSA-PSS or ECDSA (Linux)",
       {{"connect", true}, {"cert", true}, {"ca", true}, {"break-signature", false}},
       RunTlsClientCommand},
      {"request", "request NAME --subject \"CN=...\" [--hash HASH] [--format pem|der] [--out FILE]",
       "make a PKCS #10 certificate request signed on the token",
       {{"subject", true}, kHash, {"format", true}, kOut}, RunRequest},
      {"link-store", "link-store NAME",
       "Windows: put the key's certificate into the user's \"My\" store, linked to the key",
       {}, RunLinkStore},
      {"doctor", "doctor [--module PATH]",
       "load the configured PKCS #11 module (or PATH) and report its slots, tokens and keys in words",
       {{"module", true}}, RunDoctor},
      {"register", "register", "register the provider with CNG (DllRegisterServer)", {}, RunRegister},
      {"unregister", "unregister", "remove the registration (DllUnregisterServer)", {}, RunUnregister},
      {"configure", "configure [--module PATH] [--brand NAME | --no-brand] [--profile maker|standard]",
       "show the product configuration, or set the PKCS #11 module, the brand and the token profile",
       {{"module", true}, {"brand", true}, {"no-brand", false}, {"profile", true}}, RunConfigure},
      {"demo", "demo [--pin-pad | --softhsm] [--keep] [--length BITS]",
       "the whole provider end to end with a fresh software token (or SoftHSMv2 token), each step checked",
       {{"pin-pad", false}, {"keep", false}, {"length", true}, {"softhsm", false}}, RunDemo},
  };
  return kCommands;
}

// Looks through the rows in order and returns a pointer into the static table, which the caller
// must not free. An unknown name gives null, so a name that comes from the user has to be tested
// before use.
const CommandInfo* FindCommand(const std::string& name) {
  for (const CommandInfo& command : CommandTable()) {
    // Compares the characters, not the pointers: the match is exact and case-sensitive, so "Sign"
    // or "sig" does not find "sign".
    if (name == command.name) return &command;
  }
  return nullptr;
}
