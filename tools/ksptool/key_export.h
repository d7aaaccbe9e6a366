// The public half of a key on the token: ExportKey's RSA public-key blob, read and
// checked, and the forms the tool writes it in.
#pragma once

#include <string>

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/ksp_client_key.h"
#include "tools/ksptool/rsa_public_key.h"

// A blob the tool cannot read ends the command (kExitCheckFailed).
CRsaPublicKey ExportedPublicKey(const CKspClientKey& key);

enum class PublicKeyFormat { kBlob, kDer, kPem };
// "blob", "der" or "pem"; anything else is a usage error.
PublicKeyFormat ParsePublicKeyFormat(const std::string& name);
// The blob as the provider gave it, or the key as a SubjectPublicKeyInfo (DER or PEM).
Bytes EncodePublicKey(const CRsaPublicKey& key, const Bytes& blob, PublicKeyFormat format);

// A public key file of any of the three forms.
bool DecodePublicKeyFile(const Bytes& file, CRsaPublicKey* key);
