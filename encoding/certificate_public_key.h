// The public key inside an X.509 certificate, in the form a token's public key object
// gives it: for RSA modulus and public exponent as big-endian unsigned byte strings, for
// EC the curve and the uncompressed point.
#pragma once

#include "encoding/secure_buffer.h"

struct EcCurve;

// False, with both outputs untouched, when the certificate holds no RSA public key that
// can be read (malformed DER, another key type's layout, an empty modulus or exponent).
// The values share the certificate's storage.
bool ReadCertificatePublicKey(const CSecureBuffer& certificate, CSecureBuffer& modulus,
                              CSecureBuffer& exponent);

// An EC key (id-ecPublicKey) on one of our curves, named by its identifier: the curve, and
// the point 04 || X || Y as CKA_EC_POINT carries it inside its OCTET STRING, exactly
// 1 + 2 * coordinateBytes long. False, with both outputs untouched, for anything else:
// malformed DER, another algorithm, another curve, explicit or implicit parameters, a
// compressed or hybrid point, a point of another size, unused bits in the BIT STRING.
// The point shares the certificate's storage.
bool ReadCertificateEcPublicKey(const CSecureBuffer& certificate, const EcCurve*& curve,
                                CSecureBuffer& point);

// The certificate's subject Name, the whole DER element, as a token's certificate object
// holds it in CKA_SUBJECT. False, with the output untouched, when it cannot be read.
bool ReadCertificateSubject(const CSecureBuffer& certificate, CSecureBuffer& subject);

// An INTEGER's value bytes without the zero octets in front of it: DER puts one before a
// value whose top bit is set, and the blob's bit length counts every byte it is given.
// A value of zero bytes only keeps its last byte.
CSecureBuffer StripLeadingZeros(const CSecureBuffer& value);
