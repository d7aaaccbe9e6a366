#include "softtoken/ec_key.h"

#include "softtoken/crypto_support.h"
#include "softtoken/gcrypt_handles.h"

namespace qzr::softtoken {

namespace {

// The raw bytes of the value of a (name value) list somewhere in the expression.
SecureBytes TokenBytes(gcry_sexp_t expression, const char* name) {
  gcry_sexp_t token = gcry_sexp_find_token(expression, name, 0);
  if (!token) return SecureBytes();
  size_t size = 0;
  const char* data = gcry_sexp_nth_data(token, 1, &size);
  SecureBytes bytes = MakeBytes(data, data ? size : 0);
  gcry_sexp_release(token);
  return bytes;
}

// The hash as ECDSA reads it: an integer of its leftmost bits, as many as the order has.
gcry_mpi_t HashInteger(const uint8_t* data, size_t size, unsigned orderBits) {
  gcry_mpi_t value = nullptr;
  if (size == 0) return gcry_mpi_new(0);
  if (gcry_mpi_scan(&value, GCRYMPI_FMT_USG, data, size, nullptr) != 0) return nullptr;
  // Counted from the length, not from the value: leading zero bits of a hash are bits.
  const size_t hashBits = 8 * size;
  if (hashBits > orderBits) {
    gcry_mpi_rshift(value, value, static_cast<unsigned>(hashBits - orderBits));
  }
  return value;
}

}  // namespace

CEcKey::~CEcKey() { gcry_sexp_release(key_); }

CK_RV CEcKey::Generate(const EcCurve& curve, Ptr* key) {
  EnsureCryptoReady();
  CSexp parameters;
  if (gcry_sexp_build(parameters.Out(), nullptr, "(genkey(ecc(curve %s)))",
                      curve.gcryptName) != 0) {
    return CKR_FUNCTION_FAILED;
  }
  CSexp pair;
  if (gcry_pk_genkey(pair.Out(), parameters.Get()) != 0) return CKR_FUNCTION_FAILED;
  CSexp privateKey(gcry_sexp_find_token(pair.Get(), "private-key", 0));
  if (!privateKey.Get()) return CKR_FUNCTION_FAILED;
  CMpi d;
  if (gcry_sexp_extract_param(privateKey.Get(), nullptr, "d", d.Out(), nullptr) != 0) {
    return CKR_FUNCTION_FAILED;
  }
  CK_RV rv = FromComponents(curve, BytesFromMpi(d.Get(), curve.bytes),
                            TokenBytes(privateKey.Get(), "q"), key);
  // What libgcrypt made is a key of the curve; anything else is its failure, not ours.
  return rv == CKR_OK ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV CEcKey::FromComponents(const EcCurve& curve, const SecureBytes& privateValue,
                             const SecureBytes& point, Ptr* key) {
  EnsureCryptoReady();
  if (point.size() != 1 + 2 * curve.bytes || point[0] != 0x04) {
    return CKR_ATTRIBUTE_VALUE_INVALID;
  }
  CMpi d(MpiFromBytes(privateValue));
  if (!d.Get() || gcry_mpi_cmp_ui(d.Get(), 0) == 0) return CKR_ATTRIBUTE_VALUE_INVALID;
  SecureBytes padded = BytesFromMpi(d.Get(), curve.bytes);
  if (padded.size() != curve.bytes) return CKR_ATTRIBUTE_VALUE_INVALID;

  CSexp sexp;
  if (gcry_sexp_build(sexp.Out(), nullptr, "(private-key(ecc(curve %s)(q %b)(d %m)))",
                      curve.gcryptName, static_cast<int>(point.size()), point.data(),
                      d.Get()) != 0) {
    return CKR_HOST_MEMORY;
  }
  // The point must be on the curve and be d times its base point.
  if (gcry_pk_testkey(sexp.Get()) != 0) return CKR_ATTRIBUTE_VALUE_INVALID;

  std::shared_ptr<CEcKey> made(new CEcKey(curve));
  made->key_ = sexp.Release();
  made->point_ = point;
  made->privateValue_ = std::move(padded);
  *key = std::move(made);
  return CKR_OK;
}

bool CEcKey::Sign(const uint8_t* data, size_t size, SecureBytes* signature) const {
  CMpi hash(HashInteger(data, size, curve_->bits));
  if (!hash.Get()) return false;
  CSexp input;
  if (gcry_sexp_build(input.Out(), nullptr, "(data(flags raw)(value %m))", hash.Get()) != 0) {
    return false;
  }
  CSexp answer;
  if (gcry_pk_sign(answer.Out(), input.Get(), key_) != 0) return false;
  CMpi r, s;
  if (gcry_sexp_extract_param(answer.Get(), nullptr, "rs", r.Out(), s.Out(), nullptr) != 0) {
    return false;
  }
  SecureBytes first = BytesFromMpi(r.Get(), curve_->bytes);
  SecureBytes second = BytesFromMpi(s.Get(), curve_->bytes);
  if (first.size() != curve_->bytes || second.size() != curve_->bytes) return false;
  first.insert(first.end(), second.begin(), second.end());
  *signature = std::move(first);
  return true;
}

}  // namespace qzr::softtoken
