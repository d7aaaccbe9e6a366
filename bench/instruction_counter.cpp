// Runs each measured provider entry a number of times with callgrind's collection
// switched on around the calls only, and dumps the counts of each entry separately as
// "NAME/CALLS". scripts/bench runs it under valgrind with the token's PKCS #11 functions
// switching collection off while they run, so a dump counts what the entry spends outside
// the token. Outside valgrind it only runs the calls.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/provider_fixture.h"

namespace {

struct MeasuredEntry {
  const char* name;
  CProviderFixture::Part needs;
  int calls;  // signatures are dear under valgrind; the rest are not
  std::function<bool()> call;
};

std::vector<MeasuredEntry> Entries(CProviderFixture& fixture) {
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = fixture.Table();
  const NCRYPT_PROV_HANDLE provider = fixture.Provider();
  const CProviderFixture::Signer signer = fixture.SigningKey(0);
  static std::vector<uint8_t> hash = fixture.Hash();
  static std::vector<uint8_t> digestInfo = fixture.DigestInfo();
  static std::vector<uint8_t> ciphertext = fixture.Ciphertext();
  static std::vector<uint8_t> output(CProviderFixture::kSignatureBytes);
  static BCRYPT_PKCS1_PADDING_INFO padding = {QZR_W("SHA256")};
  // As TLS 1.3 asks: the salt as long as the hash.
  static BCRYPT_PSS_PADDING_INFO pss = {QZR_W("SHA256"), 32};
  const CProviderFixture::Signer rawSigner = fixture.SigningKey(1);
  const CProviderFixture::Signer ecdsaSigner = fixture.EcdsaSigningKey();
  auto signPss = [=](NCRYPT_KEY_HANDLE key) {
    DWORD length = 0;
    return table->SignHash(provider, key, &pss, hash.data(), static_cast<DWORD>(hash.size()),
                           output.data(), static_cast<DWORD>(output.size()), &length,
                           NCRYPT_PAD_PSS_FLAG) == 0;
  };
  static const WString lastKey = fixture.LastLookupKeyName();
  CK_FUNCTION_LIST* token = fixture.Token();
  const NCRYPT_KEY_HANDLE exported = fixture.ExportedKey();
  return {
      {"SignHash", CProviderFixture::kSigning, 5,
       [=] {
         DWORD length = 0;
         return table->SignHash(provider, signer.key, &padding, hash.data(),
                                static_cast<DWORD>(hash.size()), output.data(),
                                static_cast<DWORD>(output.size()), &length,
                                NCRYPT_PAD_PKCS1_FLAG) == 0;
       }},
      {"SignHash PSS (token)", CProviderFixture::kSigning, 5, [=] { return signPss(signer.key); }},
      // The provider's EMSA-PSS encoding on the platform's SHA-256 and random generator.
      {"SignHash PSS (raw RSA)", CProviderFixture::kSigning, 5,
       [=] { return signPss(rawSigner.key); }},
      // The same hash signed with CKM_ECDSA on P-256: no padding, no DigestInfo.
      {"SignHash ECDSA P-256", CProviderFixture::kEcdsaSigning, 5,
       [=] {
         DWORD length = 0;
         return table->SignHash(provider, ecdsaSigner.key, nullptr, hash.data(),
                                static_cast<DWORD>(hash.size()), output.data(),
                                static_cast<DWORD>(output.size()), &length, 0) == 0;
       }},
      {"Decrypt", CProviderFixture::kSigning, 5,
       [=] {
         DWORD length = 0;
         return table->Decrypt(provider, signer.key, ciphertext.data(),
                               static_cast<DWORD>(ciphertext.size()), nullptr, output.data(),
                               static_cast<DWORD>(output.size()), &length,
                               NCRYPT_PAD_PKCS1_FLAG) == 0;
       }},
      {"OpenKey+FreeKey", CProviderFixture::kProvider, 100,
       [=] {
         NCRYPT_KEY_HANDLE key = 0;
         return table->OpenKey(provider, &key, lastKey.c_str(), 0, 0) == 0 &&
                table->FreeKey(provider, key) == 0;
       }},
      {"GetKeyProperty Length", CProviderFixture::kProvider, 1000,
       [=] {
         BYTE value[4];
         DWORD length = 0;
         return table->GetKeyProperty(provider, signer.key, QZR_W("Length"), value,
                                      sizeof(value), &length, 0) == 0;
       }},
      {"ExportKey again", CProviderFixture::kExport, 1000,
       [=] {
         BYTE blob[512];
         DWORD length = 0;
         return table->ExportKey(provider, exported, 0, QZR_W("RSAPUBLICBLOB"), nullptr, blob,
                                 sizeof(blob), &length, 0) == 0;
       }},
      // The check of the method: calls that go straight to the token should count next
      // to nothing, because everything inside the token is switched off.
      {"token alone (check)", CProviderFixture::kSigning, 5,
       [=] {
         CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
         CK_ULONG length = static_cast<CK_ULONG>(output.size());
         return token->C_SignInit(signer.session, &mechanism, signer.privateKey) == CKR_OK &&
                token->C_Sign(signer.session, digestInfo.data(),
                              static_cast<CK_ULONG>(digestInfo.size()), output.data(),
                              &length) == CKR_OK;
       }},
  };
}

}  // namespace

int main() {
  CProviderFixture& fixture = CProviderFixture::Instance();
  int failures = 0;
  for (const MeasuredEntry& entry : Entries(fixture)) {
    // An entry without its dump is reported as not measured.
    const std::string& error = fixture.Error(entry.needs);
    if (!error.empty()) {
      std::fprintf(stderr, "instruction_counter: %s: %s\n", entry.name, error.c_str());
      ++failures;
      continue;
    }
    // Warm: the first calls fill caches of the provider and of the C library.
    bool ok = entry.call() && entry.call();
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < entry.calls && ok; ++i) ok = entry.call();
    CALLGRIND_TOGGLE_COLLECT;
    if (!ok) {
      std::fprintf(stderr, "instruction_counter: %s failed\n", entry.name);
      ++failures;
      continue;
    }
    const std::string dumpName = std::string(entry.name) + "/" + std::to_string(entry.calls);
    CALLGRIND_DUMP_STATS_AT(dumpName.c_str());
  }
  return failures == 0 ? 0 : 1;
}
