// The Windows build's checks, through libgcrypt's public-key interface. The software
// token uses libgcrypt only for the bare RSA arithmetic and pads by itself, so the
// padding checked here is libgcrypt's own.
#include <gcrypt.h>

#include <algorithm>

#include "platform/libgcrypt_setup.h"
#include "tests/operations/rsa_check.h"

namespace {

// Owns one libgcrypt S-expression and releases it on every way out of a function, early returns
// included. Copying is deleted because two owners would release the same object twice.
class Sexp {
 public:
  Sexp() = default;
  ~Sexp() { gcry_sexp_release(m_sexp); }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  gcry_sexp_t* Out() { return &m_sexp; }
  gcry_sexp_t Get() const { return m_sexp; }

 private:
  gcry_sexp_t m_sexp = nullptr;
};

// The library is made ready before the first build. The casts matter: %b takes an int length and
// then a pointer from the variable arguments, so a size_t there would be read wrongly where it is
// wider than int.
bool MakeKey(const RsaPublicKey& key, Sexp& sexp) {
  qzr_gcrypt::EnsureLibgcryptReady();
  return gcry_sexp_build(sexp.Out(), nullptr, "(public-key (rsa (n %b) (e %b)))",
                         static_cast<int>(key.modulus.size()), key.modulus.data(),
                         static_cast<int>(key.exponent.size()), key.exponent.data()) == 0;
}

const char* DigestName(const std::string& name) {
  if (name == "SHA1") return "sha1";
  if (name == "SHA256") return "sha256";
  if (name == "SHA384") return "sha384";
  if (name == "SHA512") return "sha512";
  return nullptr;
}

// The value of the "a" element of an encryption result, left-padded to the modulus.
Bytes CiphertextOf(const Sexp& result, size_t modulusLength) {
  // The result nests the value as (enc-val (rsa (a ...))), and the search descends to the list
  // that starts with "a". Element 0 of that list is the name, element 1 the number.
  gcry_sexp_t a = gcry_sexp_find_token(result.Get(), "a", 0);
  if (a == nullptr) return Bytes();
  size_t length = 0;
  const char* data = gcry_sexp_nth_data(a, 1, &length);
  // The value is a signed integer: one with its top bit set comes with a 00 in front.
  while (data != nullptr && length > 0 && *data == 0) {
    ++data;
    --length;
  }
  Bytes value;
  if (data != nullptr && length <= modulusLength) {
    // Genuine leading zeros were stripped as well, so the padding puts them back: a value of 255
    // bytes under a 256-byte modulus gets one 00.
    value.assign(modulusLength - length, 0);
    value.insert(value.end(), data, data + length);
  }
  // data points into a, so the release has to wait until the bytes are copied.
  gcry_sexp_release(a);
  return value;
}

// Length without leading zero bytes: 00 C3 05 counts as 2. A modulus of nothing but zeros gives 0.
size_t SignificantLength(const Bytes& modulus) {
  const auto first = std::find_if(modulus.begin(), modulus.end(), [](uint8_t b) { return b; });
  return static_cast<size_t>(modulus.end() - first);
}

Bytes Encrypt(const RsaPublicKey& key, const Sexp& data) {
  Sexp pkey, result;
  // The callers do not look at what their own build returned; a failed one leaves the data null
  // and is caught here.
  if (!MakeKey(key, pkey) || data.Get() == nullptr) return Bytes();
  if (gcry_pk_encrypt(result.Out(), data.Get(), pkey.Get()) != 0) return Bytes();
  return CiphertextOf(result, SignificantLength(key.modulus));
}

}  // namespace

bool VerifyPkcs1Signature(const RsaPublicKey& key, const std::string& hashName,
                          const Bytes& hash, const Bytes& signature) {
  Sexp pkey, data, sig;
  if (!MakeKey(key, pkey)) return false;
  if (hashName.empty()) {
    // A bare hash: the block is 00 01 FF .. FF 00 followed by the hash itself.
    const size_t length = SignificantLength(key.modulus);
    // The fixed bytes 00, 01 and 00 and at least eight FF make 11. A 36-byte hash under a 256-byte
    // modulus gets 256 - 36 - 3 = 217 bytes of FF.
    if (hash.size() + 11 > length) return false;
    Bytes expected{0x00, 0x01};
    expected.insert(expected.end(), length - hash.size() - 3, 0xFF);
    expected.push_back(0x00);
    expected.insert(expected.end(), hash.begin(), hash.end());
    // The raw result is padded back to the modulus length, so its leading 00 is there to compare.
    // A failed operation gives an empty result, which never equals the block.
    return RawPublicOperation(key, signature) == expected;
  }
  const char* digest = DigestName(hashName);
  if (digest == nullptr) return false;
  if (gcry_sexp_build(data.Out(), nullptr, "(data (flags pkcs1) (hash %s %b))", digest,
                      static_cast<int>(hash.size()), hash.data()) != 0 ||
      gcry_sexp_build(sig.Out(), nullptr, "(sig-val (rsa (s %b)))",
                      static_cast<int>(signature.size()), signature.data()) != 0) {
    return false;
  }
  return gcry_pk_verify(sig.Get(), data.Get(), pkey.Get()) == 0;
}

bool VerifyPssSignature(const RsaPublicKey& key, const std::string& hashName, const Bytes& hash,
                        size_t saltLength, const Bytes& signature) {
  Sexp pkey, data, sig;
  const char* digest = DigestName(hashName);
  if (!MakeKey(key, pkey) || digest == nullptr) return false;
  // libgcrypt's PSS masks with the signature's own hash.
  if (gcry_sexp_build(data.Out(), nullptr, "(data (flags pss) (hash %s %b) (salt-length %u))",
                      digest, static_cast<int>(hash.size()), hash.data(),
                      static_cast<unsigned>(saltLength)) != 0 ||
      gcry_sexp_build(sig.Out(), nullptr, "(sig-val (rsa (s %b)))",
                      static_cast<int>(signature.size()), signature.data()) != 0) {
    return false;
  }
  return gcry_pk_verify(sig.Get(), data.Get(), pkey.Get()) == 0;
}

Bytes RawPublicOperation(const RsaPublicKey& key, const Bytes& value) {
  // MakeKey would do this too, but only after the data below has been built.
  qzr_gcrypt::EnsureLibgcryptReady();
  Sexp data;
  gcry_sexp_build(data.Out(), nullptr, "(data (flags raw) (value %b))",
                  static_cast<int>(value.size()), value.data());
  return Encrypt(key, data);
}

Bytes EncryptPkcs1(const RsaPublicKey& key, const Bytes& message) {
  qzr_gcrypt::EnsureLibgcryptReady();
  Sexp data;
  gcry_sexp_build(data.Out(), nullptr, "(data (flags pkcs1) (value %b))",
                  static_cast<int>(message.size()), message.data());
  return Encrypt(key, data);
}

Bytes EncryptOaep(const RsaPublicKey& key, const std::string& hashName, const Bytes& label,
                  const Bytes& message) {
  qzr_gcrypt::EnsureLibgcryptReady();
  const char* digest = DigestName(hashName);
  if (digest == nullptr) return Bytes();
  Sexp data;
  // An absent label and an empty one mean the same in OAEP, so the element is simply left out.
  if (label.empty()) {
    gcry_sexp_build(data.Out(), nullptr, "(data (flags oaep) (hash-algo %s) (value %b))", digest,
                    static_cast<int>(message.size()), message.data());
  } else {
    gcry_sexp_build(data.Out(), nullptr,
                    "(data (flags oaep) (hash-algo %s) (label %b) (value %b))", digest,
                    static_cast<int>(label.size()), label.data(),
                    static_cast<int>(message.size()), message.data());
  }
  return Encrypt(key, data);
}
