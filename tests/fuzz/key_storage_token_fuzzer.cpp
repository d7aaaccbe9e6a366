// The key storage function table over fuzzed calls with two software tokens behind it:
// keys with and without public key objects and certificates, a key that may only sign,
// a certificate that is not DER, a name held by both tokens. Each input starts from the
// same tokens and a freshly attached provider, so a finding replays from its input alone:
// tokens that an input changed (an object made on them) are made again before the next.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "common/provider_on_soft_token.h"
#include "key_storage_program.h"

namespace {

CProviderOnSoftToken* g_world = nullptr;
bool g_tokensChanged = true;

void Die(const std::string& what) {
  std::fprintf(stderr, "fuzz set-up: %s\n", what.c_str());
  std::abort();
}

void SetUpTokens() {
  CProviderOnSoftToken& world = *g_world;
  if (world.Control().Reset() != CKR_OK) Die("reset");
  SoftKey withCertificate;
  withCertificate.withCertificate = true;
  SoftKey withoutPublicKey;
  withoutPublicKey.file = "rsa2048_b";
  withoutPublicKey.name = "nopub";
  withoutPublicKey.id = "id-b";
  withoutPublicKey.withPublicKey = false;
  withoutPublicKey.withCertificate = true;
  SoftKey signOnly;
  signOnly.file = "rsa1024_a";
  signOnly.name = "small";
  signOnly.id = "id-s";
  signOnly.decrypt = false;
  SoftKey badCertificate;
  badCertificate.file = "rsa2048_b";
  badCertificate.name = "badcert";
  badCertificate.id = "id-x";
  badCertificate.withPublicKey = false;
  SoftKey sameName;
  sameName.file = "rsa2048_b";
  sameName.id = "id-2";
  if (!world.AddToken(1, "first") || !world.ImportKey(1, withCertificate) ||
      !world.ImportKey(1, withoutPublicKey) || !world.ImportKey(1, signOnly) ||
      !world.ImportKey(1, badCertificate) ||
      !world.ImportCertificate(1, "id-x", "badcert", {0x30, 0x82, 0x01, 0x00, 0x30, 0x03}) ||
      !world.AddToken(2, "second") || !world.ImportKey(2, sameName)) {
    Die(world.Error());
  }
}

// Whether the last input left an object on a token that the set-up did not put there.
bool TokensChanged() {
  for (const QZR_LOG_ENTRY& entry : g_world->Log()) {
    const std::string function = entry.function;
    if ((function == "C_CreateObject" || function == "C_GenerateKeyPair" ||
         function == "C_DestroyObject" || function == "C_SetAttributeValue" ||
         function == "C_InitPIN" || function == "C_SetPIN") &&
        entry.result == CKR_OK) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_world = new CProviderOnSoftToken;
  if (!g_world->Load()) Die(g_world->Error());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_tokensChanged) SetUpTokens();
  g_world->Control().ClearLog();
  // The right PIN for the first logins of the input, then cancels.
  g_world->Dialog().Clear();
  g_world->Dialog().QueuePin(CProviderOnSoftToken::kUserPin);
  g_world->Dialog().QueuePin("0000");
  g_world->Dialog().QueuePin(CProviderOnSoftToken::kUserPin);
  if (!g_world->Attach()) Die(g_world->Error());
  {
    CFuzzInput input(data, size);
    CKeyStorageProgram program(g_world->Table(),
                               {QZR_W("key"), QZR_W("nopub"), QZR_W("small"), QZR_W("badcert"),
                                QZR_W("absent")});
    program.Run(input, 48);
  }
  g_world->Detach();
  g_tokensChanged = TokensChanged();
  return 0;
}
