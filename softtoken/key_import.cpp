/*
 * Turns the contents of a key or certificate file into the byte fields the token needs.
 * DerFromFileContents first strips any PEM armour, and the Parse functions then take plain DER.
 * For private keys IsPkcs8 looks at the second element to choose between the bare form and the
 * PKCS #8 wrapper, whose inner octet string goes to the same parser as the bare form. A false
 * result may leave the output partly filled, so callers must use it only after true.
 */
#include "softtoken/key_import.h"

#include <cstring>

#include "encoding/base64.h"
#include "softtoken/der_reader.h"

namespace qzr::softtoken {

namespace {

// 1.2.840.113549.1.1.1, rsaEncryption.
const uint8_t kRsaEncryptionOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
// 1.2.840.10045.2.1, id-ecPublicKey.
const uint8_t kEcPublicKeyOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// ECPrivateKey's [1] publicKey; [0] parameters is kDerContext0.
constexpr uint8_t kDerContext1 = 0xA1;

bool SameBytes(const SecureBytes& bytes, const uint8_t* expected, size_t size) {
  return bytes.size() == size && std::memcmp(bytes.data(), expected, size) == 0;
}

// Reads the fields in the order PKCS #1 fixes. The version is read only to get past it, and what
// follows the second prime is left unread.
bool ParsePkcs1(CDerReader reader, RsaComponents* c) {
  CDerReader key;
  SecureBytes version;
  return reader.Enter(kDerSequence, &key) && key.ReadUnsigned(&version) &&
         key.ReadUnsigned(&c->modulus) && key.ReadUnsigned(&c->publicExponent) &&
         key.ReadUnsigned(&c->privateExponent) && key.ReadUnsigned(&c->prime1) &&
         key.ReadUnsigned(&c->prime2);
}

bool ParsePkcs8(CDerReader reader, RsaComponents* c) {
  CDerReader info, algorithm;
  SecureBytes version, oid, inner;
  if (!reader.Enter(kDerSequence, &info) || !info.ReadUnsigned(&version) ||
      !info.Enter(kDerSequence, &algorithm) || !algorithm.ReadBytes(kDerOid, &oid) ||
      !info.ReadBytes(kDerOctetString, &inner)) {
    return false;
  }
  // A wrapped key of another algorithm is refused here, before its inner bytes are read as RSA.
  if (!SameBytes(oid, kRsaEncryptionOid, sizeof(kRsaEncryptionOid))) return false;
  return ParsePkcs1(CDerReader(inner.data(), inner.size()), c);
}

// PKCS #8 has a SEQUENCE (its algorithm) where PKCS #1 has its second INTEGER and SEC 1
// its OCTET STRING. False when the key has no second element.
bool IsPkcs8(const SecureBytes& der, bool* pkcs8) {
  CDerReader reader(der.data(), der.size()), outer, probe;
  uint8_t tag = 0;
  if (!reader.Enter(kDerSequence, &outer) || !outer.Skip() || !outer.Next(&tag, &probe)) {
    return false;
  }
  *pkcs8 = tag == kDerSequence;
  return true;
}

// The parameters a PKCS #8 wrapper gave are kept; the inner key may repeat them.
bool ParseSec1(CDerReader reader, EcComponents* c) {
  CDerReader key, parameters, publicKey, ignored;
  SecureBytes version, bits, params;
  uint8_t tag = 0;
  if (!reader.Enter(kDerSequence, &key) || !key.ReadUnsigned(&version) ||
      version.size() != 1 || version[0] != 1 ||
      !key.ReadBytes(kDerOctetString, &c->privateValue)) {
    return false;
  }
  if (key.PeekTag() == kDerContext0) {
    if (!key.Enter(kDerContext0, &parameters) || !parameters.Next(&tag, &ignored, &params)) {
      return false;
    }
    // Two curve names must agree byte for byte, or it would be unclear which curve the private
    // value belongs to.
    if (!c->params.empty() && c->params != params) return false;
    c->params = std::move(params);
  }
  if (key.PeekTag() == kDerContext1) {
    // The first byte of a BIT STRING counts its unused bits. A point is whole bytes, so that count
    // must be 0, and it is dropped: 00 04 and the coordinates become 04 and the coordinates.
    if (!key.Enter(kDerContext1, &publicKey) || !publicKey.ReadBytes(kDerBitString, &bits) ||
        bits.size() < 2 || bits[0] != 0) {
      return false;
    }
    c->point.assign(bits.begin() + 1, bits.end());
  }
  return !c->params.empty() && !c->point.empty();
}

// Takes the curve from the algorithm's parameters before the inner key is read, so ParseSec1
// accepts an inner key that omits them.
bool ParseEcPkcs8(CDerReader reader, EcComponents* c) {
  CDerReader info, algorithm, ignored;
  SecureBytes version, oid, inner;
  uint8_t tag = 0;
  if (!reader.Enter(kDerSequence, &info) || !info.ReadUnsigned(&version) ||
      !info.Enter(kDerSequence, &algorithm) || !algorithm.ReadBytes(kDerOid, &oid) ||
      !SameBytes(oid, kEcPublicKeyOid, sizeof(kEcPublicKeyOid)) ||
      !algorithm.Next(&tag, &ignored, &c->params) || !info.ReadBytes(kDerOctetString, &inner)) {
    return false;
  }
  return ParseSec1(CDerReader(inner.data(), inner.size()), c);
}

}  // namespace

SecureBytes DerFromFileContents(const SecureBytes& contents) {
  static const char kBegin[] = "-----BEGIN ";
  std::string text(contents.begin(), contents.end());
  size_t begin = text.find(kBegin);
  if (begin == std::string::npos) return contents;
  size_t bodyStart = text.find('\n', begin);
  size_t end = text.find("-----END ", begin);
  // The copy may hold a private key, so it is wiped before the returns below. The offsets found in
  // it still fit contents, which has the same bytes.
  WipeMemory(&text[0], text.size());
  if (bodyStart == std::string::npos || end == std::string::npos || end < bodyStart) {
    return SecureBytes();
  }
  // Line breaks, padding and anything else outside the alphabet are passed over.
  const char* raw = reinterpret_cast<const char*>(contents.data());
  SecureBytes der(Base64DecodedCapacity(end - bodyStart));
  size_t written = 0;
  DecodeBase64SkippingOthers(raw + bodyStart, end - bodyStart, der.data(), written);
  der.resize(written);
  return der;
}

bool ParseRsaPrivateKey(const SecureBytes& der, RsaComponents* components) {
  bool pkcs8 = false;
  if (!IsPkcs8(der, &pkcs8)) return false;
  CDerReader reader(der.data(), der.size());
  return pkcs8 ? ParsePkcs8(reader, components) : ParsePkcs1(reader, components);
}

bool ParseEcPrivateKey(const SecureBytes& der, EcComponents* components) {
  bool pkcs8 = false;
  if (!IsPkcs8(der, &pkcs8)) return false;
  CDerReader reader(der.data(), der.size());
  *components = EcComponents();
  // Params must start empty: ParseSec1 takes any already there for the wrapper's and would refuse
  // a key on another curve.
  return pkcs8 ? ParseEcPkcs8(reader, components) : ParseSec1(reader, components);
}

bool ParseCertificate(const SecureBytes& der, CertificateFields* f) {
  CDerReader reader(der.data(), der.size()), certificate, tbs, spki, algorithm, rsaKey;
  if (!reader.Enter(kDerSequence, &certificate) || !certificate.Enter(kDerSequence, &tbs)) {
    return false;
  }
  // Version 1 certificates leave out the [0] version, so it is passed over only when present.
  if (tbs.PeekTag() == kDerContext0 && !tbs.Skip()) return false;
  uint8_t tag = 0;
  CDerReader ignored;
  SecureBytes bits;
  // The two bare skips pass the signature algorithm, after the serial number, and the validity,
  // after the issuer.
  if (!tbs.Next(&tag, &ignored, &f->serialNumber) || tag != kDerInteger || !tbs.Skip() ||
      !tbs.Enter(kDerSequence, &ignored, &f->issuer) || !tbs.Skip() ||
      !tbs.Enter(kDerSequence, &ignored, &f->subject) || !tbs.Enter(kDerSequence, &spki) ||
      !spki.Enter(kDerSequence, &algorithm) || !spki.ReadBytes(kDerBitString, &bits) ||
      bits.size() < 2 || bits[0] != 0) {
    return false;
  }
  CDerReader key(bits.data() + 1, bits.size() - 1);
  // The key must be a SEQUENCE that starts with two integers, as RSA's is; an EC point starts with
  // another tag and gives false.
  return key.Enter(kDerSequence, &rsaKey) && rsaKey.ReadUnsigned(&f->modulus) &&
         rsaKey.ReadUnsigned(&f->publicExponent);
}

}  // namespace qzr::softtoken
