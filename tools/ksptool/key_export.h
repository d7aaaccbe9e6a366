// The public half of a key on the token: ExportKey's RSA public-key blob or ECCPUBLICBLOB,
// read and checked, and the forms the tool writes it in.
#pragma once

#include <string>

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/ecdsa_curve.h"
#include "tools/ksptool/ksp_client_key.h"
#include "tools/ksptool/public_key.h"
#include "tools/ksptool/rsa_public_key.h"

// The curve of a key whose "Algorithm Name" is "ECDSA_P256", "ECDSA_P384" or
// "ECDSA_P521"; null for every other key, which the tool takes for RSA.
const EcdsaCurve* KeyCurve(const CKspClientKey& key);
// "ECCPUBLICBLOB" for an ECDSA key, else "RSAPUBLICBLOB".
const WCHAR* PublicBlobType(const CKspClientKey& key);

// The key's blob of that type, read. A blob the tool cannot read ends the command
// (kExitCheckFailed); *blob, when asked for, gets it as the provider gave it.
CPublicKey ExportedPublicKey(const CKspClientKey& key, Bytes* blob = nullptr);
// The same for a command that only RSA keys can do (`what`: "encrypt"); an ECDSA key
// ends it with a usage error.
CRsaPublicKey ExportedRsaPublicKey(const CKspClientKey& key, const std::string& what);

enum class PublicKeyFormat { kBlob, kDer, kPem };
// "blob", "der" or "pem"; anything else is a usage error.
PublicKeyFormat ParsePublicKeyFormat(const std::string& name);
// The blob as the provider gave it, or the key as a SubjectPublicKeyInfo (DER or PEM).
Bytes EncodePublicKey(const CPublicKey& key, const Bytes& blob, PublicKeyFormat format);
