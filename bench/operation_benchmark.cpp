// Signing and decryption through the provider's function table against the same
// operation made straight on the token: same module, key object and logged-in session.
// What the provider adds on top is the difference.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/fixture_or_skip.h"

namespace {

// The hash goes in bare, 32 bytes, with SHA256 named in the padding, whereas SignDirect hands the
// token a finished 51-byte DigestInfo. Wrapping the hash therefore counts as time spent behind the
// table.
void SignThroughProvider(benchmark::State& state) {
  CProviderFixture* fixture = FixtureOrSkip(state, CProviderFixture::kSigning);
  if (fixture == nullptr) return;
  const CProviderFixture::Signer& signer = fixture->SigningKey(0);
  // A copy, because SignHash takes a non-const pointer while Hash() returns a const reference.
  // Made before the loop, it stays out of the timing.
  std::vector<uint8_t> hash = fixture->Hash();
  BCRYPT_PKCS1_PADDING_INFO padding = {QZR_W("SHA256")};
  std::vector<uint8_t> signature(CProviderFixture::kSignatureBytes);
  for (auto _ : state) {
    DWORD length = 0;
    if (fixture->Table()->SignHash(fixture->Provider(), signer.key, &padding, hash.data(),
                                   static_cast<DWORD>(hash.size()), signature.data(),
                                   static_cast<DWORD>(signature.size()), &length,
                                   NCRYPT_PAD_PKCS1_FLAG) != 0) {
      state.SkipWithError("SignHash failed");
      break;
    }
    benchmark::DoNotOptimize(signature.data());
  }
}

void SignDirect(benchmark::State& state) {
  CProviderFixture* fixture = FixtureOrSkip(state, CProviderFixture::kSigning);
  if (fixture == nullptr) return;
  const CProviderFixture::Signer& signer = fixture->SigningKey(0);
  CK_FUNCTION_LIST* token = fixture->Token();
  std::vector<uint8_t> digestInfo = fixture->DigestInfo();
  std::vector<uint8_t> signature(CProviderFixture::kSignatureBytes);
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  for (auto _ : state) {
    // C_Sign reads this as the buffer's size and overwrites it with the bytes written, so it is
    // set back to 256 on every pass.
    CK_ULONG length = static_cast<CK_ULONG>(signature.size());
    // A finished C_Sign ends the operation that C_SignInit began, so both calls belong in the
    // loop. No login is needed here: the fixture's first signature logged this session in.
    if (token->C_SignInit(signer.session, &mechanism, signer.privateKey) != CKR_OK ||
        token->C_Sign(signer.session, digestInfo.data(), static_cast<CK_ULONG>(digestInfo.size()),
                      signature.data(), &length) != CKR_OK) {
      state.SkipWithError("C_SignInit or C_Sign failed");
      break;
    }
    benchmark::DoNotOptimize(signature.data());
  }
}

// Shared by the check before timing and by the timed loop. The padding argument is null because
// PKCS #1 v1.5 decryption takes no parameters; length is meaningful only when the result is true.
bool DecryptThroughProvider(CProviderFixture& fixture, std::vector<uint8_t>& ciphertext,
                            std::vector<uint8_t>& plaintext, DWORD* length) {
  return fixture.Table()->Decrypt(fixture.Provider(), fixture.SigningKey(0).key, ciphertext.data(),
                                  static_cast<DWORD>(ciphertext.size()), nullptr, plaintext.data(),
                                  static_cast<DWORD>(plaintext.size()), length,
                                  NCRYPT_PAD_PKCS1_FLAG) == 0;
}

void DecryptProvider(benchmark::State& state) {
  CProviderFixture* fixture = FixtureOrSkip(state, CProviderFixture::kSigning);
  if (fixture == nullptr) return;
  std::vector<uint8_t> ciphertext = fixture->Ciphertext();
  std::vector<uint8_t> plaintext(CProviderFixture::kSignatureBytes);
  DWORD length = 0;
  // One checked decryption before timing starts. The order of the || matters: length is used only
  // after success, to cut the 256-byte buffer down to the message before comparing.
  if (!DecryptThroughProvider(*fixture, ciphertext, plaintext, &length) ||
      std::vector<uint8_t>(plaintext.begin(), plaintext.begin() + length) !=
          fixture->Plaintext()) {
    state.SkipWithError("Decrypt through the provider gave the wrong plaintext");
    return;
  }
  for (auto _ : state) {
    if (!DecryptThroughProvider(*fixture, ciphertext, plaintext, &length)) {
      state.SkipWithError("Decrypt failed");
      break;
    }
    benchmark::DoNotOptimize(plaintext.data());
  }
}

// The private key handle was read from a C_SignInit log entry; it serves for decryption too
// because the fixture imports the RSA keys with both sign and decrypt set.
void DecryptDirect(benchmark::State& state) {
  CProviderFixture* fixture = FixtureOrSkip(state, CProviderFixture::kSigning);
  if (fixture == nullptr) return;
  const CProviderFixture::Signer& signer = fixture->SigningKey(0);
  CK_FUNCTION_LIST* token = fixture->Token();
  std::vector<uint8_t> ciphertext = fixture->Ciphertext();
  std::vector<uint8_t> plaintext(CProviderFixture::kSignatureBytes);
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  for (auto _ : state) {
    CK_ULONG length = static_cast<CK_ULONG>(plaintext.size());
    if (token->C_DecryptInit(signer.session, &mechanism, signer.privateKey) != CKR_OK ||
        token->C_Decrypt(signer.session, ciphertext.data(), static_cast<CK_ULONG>(ciphertext.size()),
                         plaintext.data(), &length) != CKR_OK) {
      state.SkipWithError("C_DecryptInit or C_Decrypt failed");
      break;
    }
    benchmark::DoNotOptimize(plaintext.data());
  }
}

}  // namespace

// UseRealTime makes wall-clock time, not CPU time, decide the iteration count and the reported
// rates.
BENCHMARK(SignThroughProvider)->Name("sign/provider")->UseRealTime();
BENCHMARK(SignDirect)->Name("sign/direct")->UseRealTime();
BENCHMARK(DecryptProvider)->Name("decrypt/provider")->UseRealTime();
BENCHMARK(DecryptDirect)->Name("decrypt/direct")->UseRealTime();
