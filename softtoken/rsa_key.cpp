/*
 * Makes RSA keys in libgcrypt's form and runs the raw private operation on them. Generate and
 * FromComponents both end in FromMpis, which checks the numbers, orders the primes and hands out a
 * key only when everything passed. The key keeps an S-expression for libgcrypt, the components as
 * bytes, and a separate modulus for the range check; the destructor frees the two libgcrypt
 * handles.
 */
#include "softtoken/rsa_key.h"

#include <utility>

#include "softtoken/crypto_support.h"
#include "softtoken/gcrypt_handles.h"

namespace qzr::softtoken {

CRsaKey::~CRsaKey() {
  gcry_sexp_release(key_);
  gcry_mpi_release(modulusMpi_);
}

CK_RV CRsaKey::Generate(unsigned bits, unsigned long exponent, Ptr* key) {
  EnsureCryptoReady();
  if (bits < 512 || bits > 16384) return CKR_KEY_SIZE_RANGE;
  CSexp parameters;
  if (gcry_sexp_build(parameters.Out(), nullptr, "(genkey(rsa(nbits %u)(rsa-use-e %u)))",
                      bits, static_cast<unsigned>(exponent)) != 0) {
    return CKR_FUNCTION_FAILED;
  }
  CSexp pair;
  if (gcry_pk_genkey(pair.Out(), parameters.Get()) != 0) return CKR_FUNCTION_FAILED;
  CMpi n, e, d, p, q;
  if (gcry_sexp_extract_param(pair.Get(), "private-key", "nedpq", n.Out(), e.Out(), d.Out(),
                              p.Out(), q.Out(), nullptr) != 0) {
    return CKR_FUNCTION_FAILED;
  }
  return FromMpis(n.Get(), e.Get(), d.Get(), p.Get(), q.Get(), key);
}

CK_RV CRsaKey::FromComponents(const RsaComponents& c, Ptr* key) {
  EnsureCryptoReady();
  CMpi n(MpiFromBytes(c.modulus)), e(MpiFromBytes(c.publicExponent)),
      d(MpiFromBytes(c.privateExponent)), p(MpiFromBytes(c.prime1)),
      q(MpiFromBytes(c.prime2));
  if (!n.Get() || !e.Get() || !d.Get() || !p.Get() || !q.Get()) {
    return CKR_ATTRIBUTE_VALUE_INVALID;
  }
  return FromMpis(n.Get(), e.Get(), d.Get(), p.Get(), q.Get(), key);
}

CK_RV CRsaKey::FromMpis(gcry_mpi_t n, gcry_mpi_t e, gcry_mpi_t d, gcry_mpi_t p, gcry_mpi_t q,
                        Ptr* key) {
  // A factor of 1 must be refused here, because 1 times n would pass the product test below.
  if (gcry_mpi_get_nbits(n) < 256 || gcry_mpi_cmp_ui(p, 1) <= 0 ||
      gcry_mpi_cmp_ui(q, 1) <= 0) {
    return CKR_ATTRIBUTE_VALUE_INVALID;
  }
  // libgcrypt wants p < q and u = p^-1 mod q.
  if (gcry_mpi_cmp(p, q) > 0) std::swap(p, q);
  CMpi u(gcry_mpi_new(0));
  // Equal primes fail here, as they have no inverse.
  if (!gcry_mpi_invm(u.Get(), p, q)) return CKR_ATTRIBUTE_VALUE_INVALID;
  CMpi product(gcry_mpi_new(0));
  gcry_mpi_mul(product.Get(), p, q);
  if (gcry_mpi_cmp(product.Get(), n) != 0) return CKR_ATTRIBUTE_VALUE_INVALID;

  CSexp sexp;
  if (gcry_sexp_build(sexp.Out(), nullptr,
                      "(private-key(rsa(n%m)(e%m)(d%m)(p%m)(q%m)(u%m)))", n, e, d, p, q,
                      u.Get()) != 0) {
    return CKR_HOST_MEMORY;
  }
  if (gcry_pk_testkey(sexp.Get()) != 0) return CKR_ATTRIBUTE_VALUE_INVALID;

  std::shared_ptr<CRsaKey> made(new CRsaKey());
  // Release hands the expression over to the key, whose destructor frees it.
  made->key_ = sexp.Release();
  made->modulusMpi_ = gcry_mpi_copy(n);
  made->modulusBits_ = gcry_mpi_get_nbits(n);
  made->components_.modulus = BytesFromMpi(n);
  made->components_.publicExponent = BytesFromMpi(e);
  made->components_.privateExponent = BytesFromMpi(d);
  made->components_.prime1 = BytesFromMpi(p);
  made->components_.prime2 = BytesFromMpi(q);
  *key = std::move(made);
  return CKR_OK;
}

bool CRsaKey::PrivateOperation(const uint8_t* block, size_t size, SecureBytes* result) const {
  CMpi input;
  if (gcry_mpi_scan(input.Out(), GCRYMPI_FMT_USG, block, size, nullptr) != 0) return false;
  // The raw operation works modulo n, so a block must be a number below the modulus.
  if (gcry_mpi_cmp(input.Get(), modulusMpi_) >= 0) return false;
  CSexp data;
  if (gcry_sexp_build(data.Out(), nullptr, "(enc-val(flags raw)(rsa(a%m)))", input.Get()) !=
      0) {
    return false;
  }
  CSexp answer;
  if (gcry_pk_decrypt(answer.Out(), data.Get(), key_) != 0) return false;
  CMpi value;
  // The answer may be a list tagged "value" or a bare number, and both forms are read.
  gcry_sexp_t token = gcry_sexp_find_token(answer.Get(), "value", 0);
  if (token) {
    *value.Out() = gcry_sexp_nth_mpi(token, 1, GCRYMPI_FMT_USG);
    gcry_sexp_release(token);
  } else {
    *value.Out() = gcry_sexp_nth_mpi(answer.Get(), 0, GCRYMPI_FMT_USG);
  }
  if (!value.Get()) return false;
  *result = BytesFromMpi(value.Get(), ModulusBytes());
  // An integer carries no leading zero bytes, so the full modulus length is asked for and then
  // checked.
  return result->size() == ModulusBytes();
}

}  // namespace qzr::softtoken
