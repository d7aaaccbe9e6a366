/*
 * Checks signatures and encrypts with an RSA public key kept in two forms: bare MPIs for the raw
 * power and an S-expression for libgcrypt's own padding code. PKCS #1 signatures are raised to the
 * public exponent and compared as a whole block, while PSS ones go to gcry_pk_verify. The two
 * encryption methods build a data expression and pass it to Encrypt, which runs it and releases
 * it.
 */
#include "tests/softtoken/reference_rsa.h"

#include "platform/libgcrypt_setup.h"

namespace qzr::softtoken::testing {

namespace {

gcry_mpi_t ToMpi(const Bytes& bytes) {
  gcry_mpi_t value = nullptr;
  gcry_mpi_scan(&value, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr);
  return value;
}

// Printing an MPI drops leading zero bytes, so they are put back in front: 126 bytes at width 128
// gain two zeros. The value must fit in width.
Bytes FromMpi(gcry_mpi_t value, size_t width) {
  Bytes out(width);
  size_t written = 0;
  gcry_mpi_print(GCRYMPI_FMT_USG, out.data(), out.size(), &written, value);
  out.resize(written);
  out.insert(out.begin(), width - written, 0);
  return out;
}

}  // namespace

CReferenceRsa::CReferenceRsa(const Bytes& modulus, const Bytes& exponent) {
  qzr_gcrypt::EnsureLibgcryptReady();
  n_ = ToMpi(modulus);
  e_ = ToMpi(exponent);
  // Rounded up to whole bytes: 1024 bits give 128, 1025 would give 129.
  size_ = (gcry_mpi_get_nbits(n_) + 7) / 8;
  gcry_sexp_build(&key_, nullptr, "(public-key(rsa(n%m)(e%m)))", n_, e_);
}

CReferenceRsa::~CReferenceRsa() {
  gcry_sexp_release(key_);
  gcry_mpi_release(n_);
  gcry_mpi_release(e_);
}

Bytes CReferenceRsa::PublicOperation(const Bytes& value) const {
  gcry_mpi_t input = ToMpi(value);
  gcry_mpi_t output = gcry_mpi_new(0);
  gcry_mpi_powm(output, input, e_, n_);
  Bytes result = FromMpi(output, size_);
  gcry_mpi_release(input);
  gcry_mpi_release(output);
  return result;
}

bool CReferenceRsa::VerifyPkcs1(const Bytes& signature, const Bytes& data) const {
  // The 11 bytes are 00 01, at least eight FF and the 00 separator, so a 128-byte modulus takes at
  // most 117 bytes of data.
  if (signature.size() != size_ || data.size() + 11 > size_) return false;
  Bytes expected(size_, 0xFF);
  expected[0] = 0;
  expected[1] = 1;
  // With 128 bytes and 51 of data, the separator is at index 76 and the data fills 77 to 127.
  expected[size_ - data.size() - 1] = 0;
  std::copy(data.begin(), data.end(), expected.end() - static_cast<ptrdiff_t>(data.size()));
  return PublicOperation(signature) == expected;
}

bool CReferenceRsa::VerifyPss(const Bytes& signature, const Bytes& hash, const char* digest,
                              size_t saltSize) const {
  gcry_sexp_t data = nullptr, sig = nullptr;
  gcry_sexp_build(&data, nullptr, "(data(flags pss)(hash %s %b)(salt-length %u))", digest,
                  static_cast<int>(hash.size()), hash.data(), static_cast<unsigned>(saltSize));
  gcry_sexp_build(&sig, nullptr, "(sig-val(rsa(s %b)))", static_cast<int>(signature.size()),
                  signature.data());
  bool good = gcry_pk_verify(sig, data, key_) == 0;
  gcry_sexp_release(data);
  gcry_sexp_release(sig);
  return good;
}

Bytes CReferenceRsa::Encrypt(gcry_sexp_t data) const {
  gcry_sexp_t result = nullptr;
  Bytes out;
  if (gcry_pk_encrypt(&result, data, key_) == 0) {
    gcry_sexp_t a = gcry_sexp_find_token(result, "a", 0);
    gcry_mpi_t value = gcry_sexp_nth_mpi(a, 1, GCRYMPI_FMT_USG);
    out = FromMpi(value, size_);
    gcry_mpi_release(value);
    gcry_sexp_release(a);
  }
  gcry_sexp_release(result);
  // Encrypt takes over data and releases it on failure too, so a caller must not touch it
  // afterwards. A failed encryption returns empty Bytes.
  gcry_sexp_release(data);
  return out;
}

Bytes CReferenceRsa::EncryptPkcs1(const Bytes& message) const {
  gcry_sexp_t data = nullptr;
  gcry_sexp_build(&data, nullptr, "(data(flags pkcs1)(value %b))",
                  static_cast<int>(message.size()), message.data());
  return Encrypt(data);
}

Bytes CReferenceRsa::EncryptOaep(const Bytes& message, const char* digest,
                                 const Bytes& label) const {
  gcry_sexp_t data = nullptr;
  if (label.empty()) {
    gcry_sexp_build(&data, nullptr, "(data(flags oaep)(hash-algo %s)(value %b))", digest,
                    static_cast<int>(message.size()), message.data());
  } else {
    gcry_sexp_build(&data, nullptr, "(data(flags oaep)(hash-algo %s)(label %b)(value %b))",
                    digest, static_cast<int>(label.size()), label.data(),
                    static_cast<int>(message.size()), message.data());
  }
  return Encrypt(data);
}

}  // namespace qzr::softtoken::testing
