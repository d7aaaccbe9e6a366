// The host's check, through OpenSSL's EVP interface: the signature converted to the DER
// ECDSA-Sig-Value OpenSSL takes.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>

#include <string>

#include "tests/softtoken/reference_ec.h"

namespace qzr::softtoken::testing {

namespace {

// OpenSSL's short name of the curve the OID names ("prime256v1"); empty if unknown.
std::string CurveName(const Bytes& ecParams) {
  // The d2i call moves the pointer it is given, so it gets a copy.
  const unsigned char* cursor = ecParams.data();
  ASN1_OBJECT* oid = d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(ecParams.size()));
  if (!oid) return std::string();
  // The name belongs to OpenSSL's object table and not to oid, so it can still be read after the
  // free below.
  const char* name = OBJ_nid2sn(OBJ_obj2nid(oid));
  ASN1_OBJECT_free(oid);
  return name ? name : "";
}

// Leaves the DER parsing to OpenSSL and copies the contents out before freeing them; input that
// does not parse gives an empty result.
Bytes PointOctets(const Bytes& ecPoint) {
  const unsigned char* cursor = ecPoint.data();
  ASN1_OCTET_STRING* octets =
      d2i_ASN1_OCTET_STRING(nullptr, &cursor, static_cast<long>(ecPoint.size()));
  if (!octets) return Bytes();
  Bytes point(octets->data, octets->data + octets->length);
  ASN1_OCTET_STRING_free(octets);
  return point;
}

// Returns a key the caller must free, or null if a step fails.
EVP_PKEY* PublicKey(const std::string& curve, const Bytes& point) {
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  // The builder only refers to curve and point until OSSL_PARAM_BLD_to_param copies them. The
  // length 0 has OpenSSL measure the string itself.
  if (builder &&
      OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, curve.c_str(), 0) &&
      OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                       point.size())) {
    params = OSSL_PARAM_BLD_to_param(builder);
  }
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  if (params && context && EVP_PKEY_fromdata_init(context) == 1) {
    // A failure leaves key null, and that is what VerifyEcdsa tests.
    EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
  }
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  return key;
}

// DER drops leading zeros and adds one before a set top bit, so the encoded size varies; the
// length is therefore checked on r || s, before this call.
Bytes DerSignature(const Bytes& signature) {
  const int half = static_cast<int>(signature.size() / 2);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(signature.data(), half, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + half, half, nullptr);
  Bytes der;
  if (sig && r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
    r = s = nullptr;  // the signature owns them now
    unsigned char* encoded = nullptr;
    int size = i2d_ECDSA_SIG(sig, &encoded);
    if (size > 0) der.assign(encoded, encoded + size);
    OPENSSL_free(encoded);
  }
  // Frees r and s only if sig did not take them over; after that both are null and these calls do
  // nothing.
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  return der;
}

}  // namespace

bool VerifyEcdsa(const Bytes& ecParams, const Bytes& ecPoint, const Bytes& hash,
                 const Bytes& signature) {
  const std::string curve = CurveName(ecParams);
  EVP_PKEY* key = curve.empty() ? nullptr : PublicKey(curve, PointOctets(ecPoint));
  // Each half fills whole bytes: on P-521 (521 + 7) / 8 = 66, so 132 in all. The null test comes
  // first because the size is read from the key.
  if (!key || signature.empty() || signature.size() % 2 != 0 ||
      signature.size() != 2 * static_cast<size_t>((EVP_PKEY_get_bits(key) + 7) / 8)) {
    EVP_PKEY_free(key);
    return false;
  }
  const Bytes der = DerSignature(signature);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  // Takes the hash as it is, without digesting it again. Only 1 means a match; 0 and negative
  // errors both count as false.
  bool good = context && !der.empty() && EVP_PKEY_verify_init(context) == 1 &&
              EVP_PKEY_verify(context, der.data(), der.size(), hash.data(), hash.size()) == 1;
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  return good;
}

}  // namespace qzr::softtoken::testing
