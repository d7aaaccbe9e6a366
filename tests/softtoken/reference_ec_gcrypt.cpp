// The Windows build's check: libgcrypt's own ECDSA verification, given the hash as a
// hash, so that libgcrypt cuts it to the order's length itself.
#include <gcrypt.h>

#include <cstring>
#include <string>

#include "tests/softtoken/reference_ec.h"

namespace qzr::softtoken::testing {

namespace {

// Turns the token's encodings into libgcrypt expressions and lets libgcrypt judge the signature.
// VerifyEcdsa finds the curve by its exact OID bytes, unwraps the point and names the hash by its
// length. If one of these fails, or the signature does not fit the point, it returns false before
// libgcrypt is called.
struct NamedCurve {
  Bytes oid;
  const char* name;
};

const char* CurveName(const Bytes& ecParams) {
  static const NamedCurve kCurves[] = {
      {{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, "NIST P-256"},
      {{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}, "NIST P-384"},
      {{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}, "NIST P-521"},
  };
  for (const NamedCurve& curve : kCurves) {
    if (curve.oid == ecParams) return curve.name;
  }
  return nullptr;
}

// The contents of a DER OCTET STRING of up to 65535 bytes; empty for anything else.
Bytes PointOctets(const Bytes& ecPoint) {
  if (ecPoint.size() < 2 || ecPoint[0] != 0x04) return Bytes();
  size_t length = ecPoint[1], header = 2;
  if (length & 0x80) {
    // Long form: the low seven bits count the length bytes. A P-521 point of 133 bytes starts 04
    // 81 85, so octets is 1, length 0x85 = 133 and header 3.
    const size_t octets = length & 0x7F;
    if (octets < 1 || octets > 2 || ecPoint.size() < 2 + octets) return Bytes();
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = length << 8 | ecPoint[2 + i];
    header += octets;
  }
  // Must match exactly, which turns away both a cut-off point and trailing bytes.
  if (ecPoint.size() != header + length) return Bytes();
  return Bytes(ecPoint.begin() + static_cast<std::ptrdiff_t>(header), ecPoint.end());
}

const char* HashName(size_t size) {
  switch (size) {
    case 20: return "sha1";
    case 32: return "sha256";
    case 48: return "sha384";
    case 64: return "sha512";
    default: return nullptr;
  }
}

}  // namespace

bool VerifyEcdsa(const Bytes& ecParams, const Bytes& ecPoint, const Bytes& hash,
                 const Bytes& signature) {
  const char* curve = CurveName(ecParams);
  const char* hashName = HashName(hash.size());
  const Bytes point = PointOctets(ecPoint);
  // An uncompressed point is one byte followed by X and Y, so the rest is as long as r || s: 65 -
  // 1 = 64 on P-256.
  if (!curve || !hashName || point.empty() || signature.empty() ||
      signature.size() != point.size() - 1) {
    return false;
  }
  const int half = static_cast<int>(signature.size() / 2);
  gcry_sexp_t key = nullptr, sig = nullptr, data = nullptr;
  bool good =
      gcry_sexp_build(&key, nullptr, "(public-key(ecc(curve %s)(q %b)))", curve,
                      static_cast<int>(point.size()), point.data()) == 0 &&
      gcry_sexp_build(&sig, nullptr, "(sig-val(ecdsa(r %b)(s %b)))", half, signature.data(),
                      half, signature.data() + half) == 0 &&
      gcry_sexp_build(&data, nullptr, "(data(flags raw)(hash %s %b))", hashName,
                      static_cast<int>(hash.size()), hash.data()) == 0 &&
      gcry_pk_verify(sig, data, key) == 0;
  // The chain above stops at the first failure and leaves later expressions null, which
  // gcry_sexp_release accepts.
  gcry_sexp_release(key);
  gcry_sexp_release(sig);
  gcry_sexp_release(data);
  return good;
}

}  // namespace qzr::softtoken::testing
