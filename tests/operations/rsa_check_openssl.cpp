// The host's checks, through OpenSSL's EVP interface.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>

#include "tests/operations/rsa_check.h"

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
typedef std::unique_ptr<EVP_PKEY, PkeyFree> PkeyPtr;
typedef std::unique_ptr<EVP_PKEY_CTX, ContextFree> ContextPtr;

// Builds the key from its two numbers through a parameter list. Any step that fails leaves made
// null, and the cleanup runs in one place for every outcome, as the free functions accept null;
// the caller gets an empty pointer to test.
PkeyPtr MakeKey(const RsaPublicKey& key) {
  BIGNUM* n = BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr);
  BIGNUM* e = BN_bin2bn(key.exponent.data(), static_cast<int>(key.exponent.size()), nullptr);
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  if (n && e && builder && OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n) &&
      OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e)) {
    // The builder holds n and e by reference until this call, so they may be freed only after it.
    params = OSSL_PARAM_BLD_to_param(builder);
  }
  EVP_PKEY* made = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (params && context && EVP_PKEY_fromdata_init(context) == 1) {
    EVP_PKEY_fromdata(context, &made, EVP_PKEY_PUBLIC_KEY, params);
  }
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  BN_free(n);
  BN_free(e);
  return PkeyPtr(made);
}

// The digests belong to the library and are not freed. An empty or unknown name gives null, which
// the callers have to refuse.
const EVP_MD* Digest(const std::string& name) {
  if (name == "SHA1") return EVP_sha1();
  if (name == "SHA256") return EVP_sha256();
  if (name == "SHA384") return EVP_sha384();
  if (name == "SHA512") return EVP_sha512();
  return nullptr;
}

// Init has to come first, because padding can only be set on a context already prepared for an
// operation. Null on any failure, so that Encrypt can take the result unchecked.
ContextPtr EncryptContext(const PkeyPtr& key, int padding) {
  if (!key) return nullptr;
  ContextPtr context(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) != 1) {
    return nullptr;
  }
  return context;
}

Bytes Encrypt(const ContextPtr& context, const Bytes& input) {
  if (!context) return Bytes();
  size_t length = 0;
  // The first call, without an output buffer, only asks for the largest size; the second writes
  // and sets length to what was really used.
  if (EVP_PKEY_encrypt(context.get(), nullptr, &length, input.data(), input.size()) != 1) {
    return Bytes();
  }
  Bytes output(length);
  if (EVP_PKEY_encrypt(context.get(), output.data(), &length, input.data(), input.size()) != 1) {
    return Bytes();
  }
  output.resize(length);
  return output;
}

}  // namespace

bool VerifyPkcs1Signature(const RsaPublicKey& key, const std::string& hashName,
                          const Bytes& hash, const Bytes& signature) {
  const PkeyPtr pkey = MakeKey(key);
  if (!pkey) return false;
  ContextPtr context(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
    return false;
  }
  // Without a digest OpenSSL compares the bare data with what the padding holds.
  if (!hashName.empty()) {
    const EVP_MD* md = Digest(hashName);
    if (md == nullptr || EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1) return false;
  }
  // The result is 1 for a good signature, 0 for a wrong one and possibly negative for an error, so
  // a plain truth test would accept errors.
  return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), hash.data(),
                         hash.size()) == 1;
}

bool VerifyPssSignature(const RsaPublicKey& key, const std::string& hashName, const Bytes& hash,
                        size_t saltLength, const Bytes& signature) {
  const PkeyPtr pkey = MakeKey(key);
  const EVP_MD* md = Digest(hashName);
  if (!pkey || md == nullptr) return false;
  ContextPtr context(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  // The order counts: the MGF1 digest and the salt length are accepted only once the padding is
  // PSS. A length of zero or more asks for exactly that many salt bytes, so 32 refuses a signature
  // salted with 20.
  if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), md) != 1 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), static_cast<int>(saltLength)) != 1) {
    return false;
  }
  return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), hash.data(),
                         hash.size()) == 1;
}

Bytes RawPublicOperation(const RsaPublicKey& key, const Bytes& value) {
  // With no padding the value must be exactly as long as the modulus; a shorter one is refused and
  // comes back empty.
  return Encrypt(EncryptContext(MakeKey(key), RSA_NO_PADDING), value);
}

Bytes EncryptPkcs1(const RsaPublicKey& key, const Bytes& message) {
  return Encrypt(EncryptContext(MakeKey(key), RSA_PKCS1_PADDING), message);
}

Bytes EncryptOaep(const RsaPublicKey& key, const std::string& hashName, const Bytes& label,
                  const Bytes& message) {
  const PkeyPtr pkey = MakeKey(key);
  ContextPtr context = EncryptContext(pkey, RSA_PKCS1_OAEP_PADDING);
  const EVP_MD* md = Digest(hashName);
  if (!context || md == nullptr || EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), md) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), md) != 1) {
    return Bytes();
  }
  // OPENSSL_malloc(0) returns null, which would look like a failed allocation, so an empty label
  // skips this; OAEP's default label is empty anyway.
  if (!label.empty()) {
    // OpenSSL takes the label over and frees it.
    void* copy = OPENSSL_malloc(label.size());
    if (copy == nullptr) return Bytes();
    std::memcpy(copy, label.data(), label.size());
    if (EVP_PKEY_CTX_set0_rsa_oaep_label(context.get(), copy, static_cast<int>(label.size())) !=
        1) {
      // Ownership passes only on success, so a refused copy is still ours to free.
      OPENSSL_free(copy);
      return Bytes();
    }
  }
  return Encrypt(context, message);
}
