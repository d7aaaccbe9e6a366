// An RSA public key in libgcrypt, for checking what the token produced with code that
// is not the token's own: the public operation, and libgcrypt's encodings.
#pragma once

#include <gcrypt.h>

#include <string>

#include "tests/softtoken/token_fixture.h"

namespace qzr::softtoken::testing {

class CReferenceRsa {
 public:
  CReferenceRsa(const Bytes& modulus, const Bytes& exponent);
  ~CReferenceRsa();
  CReferenceRsa(const CReferenceRsa&) = delete;
  CReferenceRsa& operator=(const CReferenceRsa&) = delete;

  size_t Size() const { return size_; }
  // s^e mod n, left-padded to the modulus size.
  Bytes PublicOperation(const Bytes& value) const;
  // The signature's block is 00 01 FF.. 00 data.
  bool VerifyPkcs1(const Bytes& signature, const Bytes& data) const;
  // libgcrypt's PSS check, which uses the digest for MGF1 as well. digest: "sha256".
  bool VerifyPss(const Bytes& signature, const Bytes& hash, const char* digest,
                 size_t saltSize) const;
  Bytes EncryptPkcs1(const Bytes& message) const;
  Bytes EncryptOaep(const Bytes& message, const char* digest, const Bytes& label) const;

 private:
  Bytes Encrypt(gcry_sexp_t data) const;
  gcry_sexp_t key_ = nullptr;
  gcry_mpi_t n_ = nullptr;
  gcry_mpi_t e_ = nullptr;
  size_t size_ = 0;
};

}  // namespace qzr::softtoken::testing
