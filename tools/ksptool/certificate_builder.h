// The self-signed X.509 v3 certificate of self-sign: the to-be-signed part is built
// here, signed by the key on the token through SignHash, and put together with the
// signature.
#pragma once

#include <ctime>

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/digest_algorithm.h"
#include "tools/ksptool/public_key.h"

// The AlgorithmIdentifier of the key's signature with that digest: PKCS #1 v1.5 with
// parameters NULL for RSA, ecdsa-with-SHA* with the parameters left out for ECDSA, as
// RFC 5758 asks.
Bytes SignatureAlgorithmIdentifier(const CPublicKey& key, const DigestAlgorithm& digest);

class CCertificateBuilder {
 public:
  CCertificateBuilder(const Bytes& subjectName, const CPublicKey& key,
                      const DigestAlgorithm& digest);

  // Valid from `notBefore` for `days` days.
  void SetValidity(std::time_t notBefore, uint32_t days);
  // Key usage bits: digitalSignature and keyCertSign always (it signs itself),
  // keyEncipherment when the key may decrypt (never an ECDSA key).
  void SetMayDecrypt(bool mayDecrypt) { m_mayDecrypt = mayDecrypt; }

  // A fresh random serial number each time it is called.
  Bytes BuildTbsCertificate();
  Bytes Assemble(const Bytes& tbsCertificate, const Bytes& signature) const;

 private:
  Bytes SignatureAlgorithm() const;
  Bytes Extensions() const;

  Bytes m_subject;
  CPublicKey m_key;
  const DigestAlgorithm& m_digest;
  std::time_t m_notBefore = 0;
  uint32_t m_days = 365;
  bool m_mayDecrypt = false;
};
