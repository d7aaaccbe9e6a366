// The public key out of X.509 certificates: our template reader, as the public key export
// uses it, against OpenSSL parsing the certificate, over the RSA certificates of the
// system's CA bundle. Both loops start from the same DER bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/ca_bundle.h"
#include "encoding/certificate_public_key.h"
#include "encoding/secure_buffer.h"

namespace {

const std::vector<BundleCertificate>& Certificates() {
  static const std::vector<BundleCertificate> certificates = RsaCertificates(ReadCaBundle());
  return certificates;
}

bool SameBytes(const CSecureBuffer& ours, const ByteVector& reference) {
  return ours.GetLength() == reference.size() &&
         std::memcmp(ours.GetData(), reference.data(), reference.size()) == 0;
}

// A reader that is fast but wrong is worth nothing: the values are checked before timing.
std::string FirstDisagreement() {
  if (Certificates().empty()) return std::string("no RSA certificate in ") + kSystemCaBundle;
  for (const BundleCertificate& certificate : Certificates()) {
    const CSecureBuffer der(certificate.der.data(), static_cast<uint32_t>(certificate.der.size()));
    CSecureBuffer modulus;
    CSecureBuffer exponent;
    if (!ReadCertificatePublicKey(der, modulus, exponent) ||
        !SameBytes(modulus, certificate.modulus) || !SameBytes(exponent, certificate.exponent)) {
      return "public key differs from OpenSSL's: " + certificate.subject;
    }
  }
  return {};
}

void DerOurs(benchmark::State& state) {
  const std::string disagreement = FirstDisagreement();
  if (!disagreement.empty()) {
    state.SkipWithError(disagreement.c_str());
    return;
  }
  for (auto _ : state) {
    for (const BundleCertificate& certificate : Certificates()) {
      // Export holds the certificate value in a buffer of its own: that copy is counted.
      const CSecureBuffer der(certificate.der.data(),
                              static_cast<uint32_t>(certificate.der.size()));
      CSecureBuffer modulus;
      CSecureBuffer exponent;
      benchmark::DoNotOptimize(ReadCertificatePublicKey(der, modulus, exponent));
      benchmark::DoNotOptimize(modulus.GetData());
      benchmark::DoNotOptimize(exponent.GetData());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Certificates().size()));
}

void DerOpenSsl(benchmark::State& state) {
  if (Certificates().empty()) {
    state.SkipWithError("no RSA certificate in the CA bundle");
    return;
  }
  ByteVector modulus;
  ByteVector exponent;
  for (auto _ : state) {
    for (const BundleCertificate& certificate : Certificates()) {
      benchmark::DoNotOptimize(OpenSslRsaPublicKey(certificate.der.data(),
                                                   certificate.der.size(), modulus, exponent));
      benchmark::DoNotOptimize(modulus.data());
      benchmark::DoNotOptimize(exponent.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Certificates().size()));
}

}  // namespace

BENCHMARK(DerOurs)->Name("der/ours");
BENCHMARK(DerOpenSsl)->Name("der/openssl");
