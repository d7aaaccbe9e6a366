// Owners of libgcrypt's integers and S-expressions for the length of a function, and the
// conversions between integers and big-endian bytes that the token's keys share.
#pragma once

#include <gcrypt.h>

#include <cstddef>
#include <utility>

#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

class CMpi {
 public:
  CMpi() = default;
  explicit CMpi(gcry_mpi_t value) : value_(value) {}
  ~CMpi() { gcry_mpi_release(value_); }
  CMpi(const CMpi&) = delete;
  CMpi& operator=(const CMpi&) = delete;
  gcry_mpi_t* Out() { return &value_; }
  gcry_mpi_t Get() const { return value_; }
  gcry_mpi_t Release() { return std::exchange(value_, nullptr); }

 private:
  gcry_mpi_t value_ = nullptr;
};

class CSexp {
 public:
  CSexp() = default;
  explicit CSexp(gcry_sexp_t value) : value_(value) {}
  ~CSexp() { gcry_sexp_release(value_); }
  CSexp(const CSexp&) = delete;
  CSexp& operator=(const CSexp&) = delete;
  gcry_sexp_t* Out() { return &value_; }
  gcry_sexp_t Get() const { return value_; }
  gcry_sexp_t Release() { return std::exchange(value_, nullptr); }

 private:
  gcry_sexp_t value_ = nullptr;
};

// An unsigned integer of the bytes (zero for none); null when libgcrypt refuses them.
gcry_mpi_t MpiFromBytes(const SecureBytes& bytes);

// Big-endian bytes of the value, left-padded with zeros to width when width is given;
// empty when libgcrypt cannot write it.
SecureBytes BytesFromMpi(gcry_mpi_t value, size_t width = 0);

}  // namespace qzr::softtoken
