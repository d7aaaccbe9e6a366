// A new key pair on the token, made as a CNG client makes one: CreatePersistedKey with
// "RSA" or "ECDSA_P256"/"ECDSA_P384"/"ECDSA_P521", "Length" (RSA only: a curve has its
// own) and "Key Usage" set on the new handle, FinalizeKey.
#pragma once

#include <memory>
#include <string>

#include "tools/ksptool/ecdsa_curve.h"
#include "tools/ksptool/ksp_client.h"
#include "tools/ksptool/ksp_client_key.h"

struct KeyCreationRequest {
  std::string name;
  const EcdsaCurve* curve = nullptr;  // null: RSA
  DWORD lengthBits = 2048;  // RSA only
  DWORD usage = 0;     // "Key Usage" value; 0: the property is left unset
  bool silent = false; // NCRYPT_SILENT_FLAG on both calls: no prompt may be shown
};

// "sign", "decrypt", "sign,decrypt" or "none"; anything else is a usage error. Decryption
// is asked as both NCRYPT_ALLOW_DECRYPT_FLAG and NCRYPT_ALLOW_KEY_AGREEMENT_FLAG, which
// the provider needs together.
DWORD ParseKeyUsage(const std::string& words);

// --algorithm: "rsa" (null) or "ecdsa-p256", "ecdsa-p384", "ecdsa-p521"; anything else is
// a usage error.
const EcdsaCurve* ParseKeyAlgorithm(const std::string& name);

std::unique_ptr<CKspClientKey> CreateKey(const CKspClient& client, const KeyCreationRequest& request);
