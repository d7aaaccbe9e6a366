// RSA encryption for a key on the token: the tool encrypts with the exported public key
// (libgcrypt arithmetic, its own padding), the provider decrypts on the token. The same
// padding choice drives both sides.
#pragma once

#include <string>

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/command_line.h"
#include "tools/ksptool/digest_algorithm.h"
#include "tools/ksptool/ksp_client_key.h"
#include "tools/ksptool/rsa_public_key.h"

// Under OAEP the mask is MGF1 over the OAEP hash itself, as CNG makes it and as the
// provider asks the token to take it.
struct EncryptionPadding {
  const DigestAlgorithm* oaepHash = nullptr;  // null: PKCS #1 v1.5
  Bytes label;

  std::string Describe() const;
};

// From --oaep HASH and --label TEXT.
EncryptionPadding PaddingFromCommandLine(const CCommandLine& line);
EncryptionPadding OaepPadding(const DigestAlgorithm& hash, const std::string& label);

Bytes EncryptForKey(const CRsaPublicKey& key, const EncryptionPadding& padding, const Bytes& plaintext);
Bytes DecryptWithKey(const CKspClientKey& key, const EncryptionPadding& padding, const Bytes& ciphertext);
