// The RSA public key inside an X.509 certificate, in the form a token's public key
// object gives it: modulus and public exponent as big-endian unsigned byte strings.
#pragma once

#include "encoding/secure_buffer.h"

// False, with both outputs untouched, when the certificate holds no RSA public key that
// can be read (malformed DER, another key type's layout, an empty modulus or exponent).
// The values share the certificate's storage.
bool ReadCertificatePublicKey(const CSecureBuffer& certificate, CSecureBuffer& modulus,
                              CSecureBuffer& exponent);

// The certificate's subject Name, the whole DER element, as a token's certificate object
// holds it in CKA_SUBJECT. False, with the output untouched, when it cannot be read.
bool ReadCertificateSubject(const CSecureBuffer& certificate, CSecureBuffer& subject);

// An INTEGER's value bytes without the zero octets in front of it: DER puts one before a
// value whose top bit is set, and the blob's bit length counts every byte it is given.
// A value of zero bytes only keeps its last byte.
CSecureBuffer StripLeadingZeros(const CSecureBuffer& value);
