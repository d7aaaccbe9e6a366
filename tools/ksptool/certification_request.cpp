/*
 * Builds the DER of a PKCS #10 request in two steps, with the signature over the info made in
 * between by the caller.
 */
#include "tools/ksptool/certification_request.h"

#include "tools/ksptool/certificate_builder.h"
#include "tools/ksptool/der_writer.h"

Bytes CertificationRequestInfo(const Bytes& subjectName, const CPublicKey& key) {
  // The attributes field is not optional, so it is written as A0 00 even when empty.
  return der::Sequence({
      der::SmallInteger(0),  // version 1
      subjectName,
      key.ToSubjectPublicKeyInfo(),
      der::Element(0xA0, Bytes()),  // attributes [0] IMPLICIT SET OF, empty
  });
}

Bytes AssembleCertificationRequest(const Bytes& info, const CPublicKey& key,
                                   const DigestAlgorithm& digest, const Bytes& signature) {
  return der::Sequence({info, SignatureAlgorithmIdentifier(key, digest), der::BitString(signature)});
}
