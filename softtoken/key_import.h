// Reading RSA private keys (PKCS #1 RSAPrivateKey or PKCS #8 PrivateKeyInfo) and X.509
// certificates from DER or PEM, for the control interface and the set-up tool.
#pragma once

#include <string>

#include "softtoken/rsa_key.h"
#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

// The DER of the first PEM block of text, or the bytes themselves when they are no PEM.
SecureBytes DerFromFileContents(const SecureBytes& contents);

bool ParseRsaPrivateKey(const SecureBytes& der, RsaComponents* components);

// What the token records beside a certificate's value. Subject, issuer and serial number
// are whole DER elements, as their attributes hold them.
struct CertificateFields {
  SecureBytes subject;
  SecureBytes issuer;
  SecureBytes serialNumber;
  SecureBytes modulus;
  SecureBytes publicExponent;
};

bool ParseCertificate(const SecureBytes& der, CertificateFields* fields);

}  // namespace qzr::softtoken
