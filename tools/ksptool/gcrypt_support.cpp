/*
 * Wraps libgcrypt so that callers deal only in byte vectors and plain values. Each public function
 * makes sure the library is set up before using it, RandomNonZeroBytes by way of RandomBytes.
 * Numbers, S-expressions and printed buffers are released by hand, so a new early return must
 * release them first.
 */
#include "tools/ksptool/gcrypt_support.h"

#include <gcrypt.h>

#include "platform/libgcrypt_setup.h"
#include "tools/ksptool/tool_failure.h"

namespace {

// The caller owns the number and must release it with gcry_mpi_release.
gcry_mpi_t MpiOf(const Bytes& bytes) {
  gcry_mpi_t mpi = nullptr;
  const unsigned char zero = 0;
  // An empty vector's data() may be null, so a single zero byte is scanned in its place and the
  // number is 0.
  const void* data = bytes.empty() ? &zero : bytes.data();
  const size_t size = bytes.empty() ? 1 : bytes.size();
  if (gcry_mpi_scan(&mpi, GCRYMPI_FMT_USG, data, size, nullptr) != 0) {
    FailInternal("libgcrypt could not read a number");
  }
  return mpi;
}

}  // namespace

std::string GcryptVersion() {
  qzr_gcrypt::EnsureLibgcryptReady();
  // Called with null, it checks nothing and just returns the version string.
  return gcry_check_version(nullptr);
}

Bytes RandomBytes(size_t count) {
  qzr_gcrypt::EnsureLibgcryptReady();
  Bytes bytes(count);
  if (count) gcry_randomize(bytes.data(), count, GCRY_STRONG_RANDOM);
  return bytes;
}

Bytes RandomNonZeroBytes(size_t count) {
  Bytes bytes = RandomBytes(count);
  // Drawing again for the zero bytes alone keeps each value from 1 to 255 equally likely;
  // replacing zero with a fixed value would favour that value.
  for (uint8_t& byte : bytes) {
    while (byte == 0) gcry_randomize(&byte, 1, GCRY_STRONG_RANDOM);
  }
  return bytes;
}

Bytes ModularPower(const Bytes& base, const Bytes& exponent, const Bytes& modulus, size_t width) {
  qzr_gcrypt::EnsureLibgcryptReady();
  gcry_mpi_t b = MpiOf(base);
  gcry_mpi_t e = MpiOf(exponent);
  gcry_mpi_t m = MpiOf(modulus);
  gcry_mpi_t result = gcry_mpi_new(0);
  gcry_mpi_powm(result, b, e, m);
  // The vector starts as zeros and the number is copied to its end: a result of 01 02 with a width
  // of 4 gives 00 00 01 02.
  Bytes out(width);
  size_t written = 0;
  unsigned char* raw = nullptr;
  const gcry_error_t error = gcry_mpi_aprint(GCRYMPI_FMT_USG, &raw, &written, result);
  // The numbers are released before the error is looked at, because FailInternal ends the
  // operation. For the same reason the width test is kept in a flag until raw has been freed.
  gcry_mpi_release(b);
  gcry_mpi_release(e);
  gcry_mpi_release(m);
  gcry_mpi_release(result);
  if (error != 0) FailInternal("libgcrypt could not write a number");
  // A zero result prints as no bytes at all.
  const bool fits = written <= width;
  if (fits) std::copy(raw, raw + written, out.end() - static_cast<long>(written));
  gcry_free(raw);
  if (!fits) FailInternal("a modular power did not fit its width");
  return out;
}

bool VerifyPssWithGcrypt(const Bytes& modulus, const Bytes& exponent, int gcryptAlgorithm,
                         const Bytes& hash, size_t saltLength, const Bytes& signature) {
  qzr_gcrypt::EnsureLibgcryptReady();
  const char* digest = gcry_md_algo_name(gcryptAlgorithm);
  gcry_sexp_t key = nullptr, data = nullptr, sig = nullptr;
  bool valid = false;
  // Each %b takes an int length and then a pointer, hence the casts. The chain stops at the first
  // expression that cannot be built and leaves the later ones null, which the releases below
  // accept.
  if (gcry_sexp_build(&key, nullptr, "(public-key (rsa (n %b) (e %b)))",
                      static_cast<int>(modulus.size()), modulus.data(),
                      static_cast<int>(exponent.size()), exponent.data()) == 0 &&
      gcry_sexp_build(&data, nullptr, "(data (flags pss) (hash %s %b) (salt-length %u))", digest,
                      static_cast<int>(hash.size()), hash.data(),
                      static_cast<unsigned>(saltLength)) == 0 &&
      gcry_sexp_build(&sig, nullptr, "(sig-val (rsa (s %b)))", static_cast<int>(signature.size()),
                      signature.data()) == 0) {
    // A wrong signature and an error inside libgcrypt both come out as false.
    valid = gcry_pk_verify(sig, data, key) == 0;
  }
  gcry_sexp_release(key);
  gcry_sexp_release(data);
  gcry_sexp_release(sig);
  return valid;
}

bool VerifyEcdsaWithGcrypt(const char* curveName, const Bytes& point, int gcryptAlgorithm,
                           const Bytes& hash, const Bytes& r, const Bytes& s) {
  qzr_gcrypt::EnsureLibgcryptReady();
  const char* digest = gcry_md_algo_name(gcryptAlgorithm);
  gcry_sexp_t key = nullptr, data = nullptr, sig = nullptr;
  bool valid = false;
  // The curve goes in by name, so libgcrypt supplies its parameters. The point is 04 || X || Y,
  // which makes 65 bytes on P-256.
  if (gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve %s) (q %b)))", curveName,
                      static_cast<int>(point.size()), point.data()) == 0 &&
      gcry_sexp_build(&data, nullptr, "(data (flags raw) (hash %s %b))", digest,
                      static_cast<int>(hash.size()), hash.data()) == 0 &&
      gcry_sexp_build(&sig, nullptr, "(sig-val (ecdsa (r %b) (s %b)))", static_cast<int>(r.size()),
                      r.data(), static_cast<int>(s.size()), s.data()) == 0) {
    valid = gcry_pk_verify(sig, data, key) == 0;
  }
  gcry_sexp_release(key);
  gcry_sexp_release(data);
  gcry_sexp_release(sig);
  return valid;
}
