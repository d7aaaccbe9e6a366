/*
 * Turns certificate bytes into a CX509Certificate by walking the DER from the outside in: first
 * the outer SEQUENCE, then its three parts, then the fields of the to-be-signed part. Load reads a
 * file, unwraps PEM where needed and hands the DER to Parse. Parse reports a reason to its caller,
 * while Load ends the command with it.
 */
#include "tools/ksptool/x509_certificate.h"

#include "tools/ksptool/der_reader.h"
#include "tools/ksptool/distinguished_name.h"
#include "tools/ksptool/file_io.h"
#include "tools/ksptool/pem_armor.h"
#include "tools/ksptool/tool_failure.h"

namespace {

bool Fail(std::string* problem, const char* why) {
  *problem = why;
  return false;
}

}  // namespace

bool CX509Certificate::Parse(const Bytes& der, CX509Certificate* certificate,
                             std::string* problem) {
  // Filled in locally and copied out only at the end, so a failed parse leaves the caller's
  // certificate untouched.
  CX509Certificate parsed;
  parsed.m_der = der;
  CDerReader outer(der);
  DerItem whole, tbs, algorithm, signature;
  if (!outer.Next(0x30, &whole)) return Fail(problem, "it is not one complete DER SEQUENCE (damaged or cut short)");
  if (!outer.AtEnd()) return Fail(problem, "there are bytes after the certificate");
  CDerReader parts(whole);
  if (!parts.Next(0x30, &tbs) || !parts.Next(0x30, &algorithm) || !parts.Next(0x03, &signature) ||
      !parts.AtEnd()) {
    return Fail(problem, "it is not a SEQUENCE of to-be-signed part, algorithm and signature");
  }
  // The first content byte of a BIT STRING counts unused bits, which must be 0 here, and at least
  // one signature byte must follow. Contents 00 30 45 give the signature 30 45.
  if (signature.length < 2 || signature.contents[0] != 0) {
    return Fail(problem, "its signature BIT STRING is malformed");
  }
  parsed.m_tbs = tbs.Whole();
  parsed.m_signatureAlgorithm = algorithm.Whole();
  parsed.m_signature = Bytes(signature.contents + 1, signature.contents + signature.length);

  CDerReader fields(tbs);
  DerItem version, serial, innerAlgorithm, issuer, validity, subject, publicKey;
  uint8_t tag = 0;
  // The version is optional in X.509, so the tag is only peeked at: without 0xA0 the reader stays
  // put for the serial number.
  if (fields.PeekTag(&tag) && tag == 0xA0 && !fields.Next(&version)) {
    return Fail(problem, "its version field is malformed");
  }
  if (!fields.Next(0x02, &serial) || !fields.Next(0x30, &innerAlgorithm) ||
      !fields.Next(0x30, &issuer) || !fields.Next(0x30, &validity) || !fields.Next(0x30, &subject) ||
      !fields.Next(0x30, &publicKey)) {
    return Fail(problem, "its to-be-signed part lacks serial, algorithm, issuer, validity, subject or key");
  }
  parsed.m_issuer = issuer.Whole();
  parsed.m_subject = subject.Whole();
  if (!CPublicKey::FromSubjectPublicKeyInfo(publicKey.Whole(), &parsed.m_publicKey)) {
    return Fail(problem, "its public key is neither an RSA key nor an ECDSA key on P-256, P-384 or P-521");
  }
  *certificate = parsed;
  return true;
}

CX509Certificate CX509Certificate::Load(const std::string& path) {
  const Bytes file = ReadFileBytes(path);
  Bytes der = file;
  // Anything that does not look like PEM goes to Parse unchanged as DER.
  if (LooksLikePem(file) && !DecodePem(file, "CERTIFICATE", &der)) {
    FailFile("\"" + path + "\" is not a certificate: no readable CERTIFICATE block in the PEM text");
  }
  CX509Certificate certificate;
  std::string problem;
  if (!Parse(der, &certificate, &problem)) {
    FailFile("\"" + path + "\" is not an X.509 certificate: " + problem);
  }
  return certificate;
}

std::string CX509Certificate::SubjectText() const { return DescribeDistinguishedName(m_subject); }
std::string CX509Certificate::IssuerText() const { return DescribeDistinguishedName(m_issuer); }
