/*
 * Turns the words of a key-creation command into usage flags and a curve, then makes the key. A
 * null curve stands for RSA from the parser through to CreateKey, which writes the properties
 * between creation and FinalizeKey.
 */
#include "tools/ksptool/key_creation.h"

#include "platform/utf16.h"
#include "tools/ksptool/tool_failure.h"

DWORD ParseKeyUsage(const std::string& words) {
  DWORD usage = 0;
  size_t start = 0;
  // `<=` lets an empty last word be seen: for "sign," start becomes 5, the size of the text, and
  // the empty word is refused. An empty text is refused the same way.
  while (start <= words.size()) {
    const size_t comma = words.find(',', start);
    const std::string word = words.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (word == "sign") {
      usage |= NCRYPT_ALLOW_SIGNING_FLAG;
    } else if (word == "decrypt") {
      usage |= NCRYPT_ALLOW_DECRYPT_FLAG | NCRYPT_ALLOW_KEY_AGREEMENT_FLAG;
    } else if (word != "none" || words != "none") {
      // "sign,none" ends here too: "none" is accepted only as the whole text.
      FailUsage("unknown key usage \"" + word + "\"; use sign, decrypt, sign,decrypt or none");
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return usage;
}

const EcdsaCurve* ParseKeyAlgorithm(const std::string& name) {
  if (name == "rsa") return nullptr;
  const EcdsaCurve* curve = FindEcdsaCurveByOption(name);
  if (!curve) FailUsage("unknown algorithm \"" + name + "\"; use rsa, ecdsa-p256, ecdsa-p384 or ecdsa-p521");
  return curve;
}

std::unique_ptr<CKspClientKey> CreateKey(const CKspClient& client, const KeyCreationRequest& request) {
  if (request.name.empty()) FailUsage("the key name must not be empty");
  const DWORD silent = request.silent ? NCRYPT_SILENT_FLAG : 0;
  const WCHAR* algorithm = request.curve ? request.curve->curve->algorithmName : QZR_W("RSA");
  // Owned from here on, so a property or FinalizeKey that fails still gets the handle freed while
  // the failure passes up.
  std::unique_ptr<CKspClientKey> key =
      client.CreatePersistedKey(qzr_text::Utf8ToUtf16Lenient(request.name), algorithm, silent);
  if (!request.curve) key->SetDword(QZR_W("Length"), request.lengthBits);
  if (request.usage != 0) key->SetDword(QZR_W("Key Usage"), request.usage);
  key->Finalize(silent);
  return key;
}
