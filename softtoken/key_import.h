// Reading RSA private keys (PKCS #1 RSAPrivateKey or PKCS #8 PrivateKeyInfo), EC private
// keys (SEC 1 ECPrivateKey or PKCS #8) and X.509 certificates from DER or PEM, for the
// control interface and the set-up tool.
#pragma once

#include <string>

#include "softtoken/rsa_key.h"
#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

// The DER of the first PEM block of text, or the bytes themselves when they are no PEM.
SecureBytes DerFromFileContents(const SecureBytes& contents);

bool ParseRsaPrivateKey(const SecureBytes& der, RsaComponents* components);

// What an EC private key file holds: the curve as CKA_EC_PARAMS names it (the whole DER
// element of its parameters), the private value and the public point as written there.
struct EcComponents {
  SecureBytes params;
  SecureBytes privateValue;
  SecureBytes point;
};

// False unless the key names its curve and carries its public point, as OpenSSL writes
// EC keys.
bool ParseEcPrivateKey(const SecureBytes& der, EcComponents* components);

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
