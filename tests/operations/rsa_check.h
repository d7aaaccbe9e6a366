// RSA public-key operations of a library that shares no code with the software token:
// OpenSSL on the host, libgcrypt's own padding code in the Windows build. Every
// signature, blob and ciphertext of the operation tests is checked through here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

struct RsaPublicKey {
  Bytes modulus;   // big-endian, as the blob carries it
  Bytes exponent;
};

// Reads a BCRYPT_RSAKEY_BLOB with the public magic; false for anything else.
bool ParseRsaPublicBlob(const Bytes& blob, RsaPublicKey* key);

// hashName is "SHA1", "SHA256", "SHA384" or "SHA512"; empty means the hash was signed
// bare, without a DigestInfo.
bool VerifyPkcs1Signature(const RsaPublicKey& key, const std::string& hashName,
                          const Bytes& hash, const Bytes& signature);

// RSA-PSS with MGF1 of the same hash and a salt of exactly saltLength bytes.
bool VerifyPssSignature(const RsaPublicKey& key, const std::string& hashName, const Bytes& hash,
                        size_t saltLength, const Bytes& signature);

// value^e mod n, as many bytes as the modulus. Empty when the value is not below n.
Bytes RawPublicOperation(const RsaPublicKey& key, const Bytes& value);

// Random padding each time; empty on failure.
Bytes EncryptPkcs1(const RsaPublicKey& key, const Bytes& message);
// MGF1 with the same hash, as CNG does it.
Bytes EncryptOaep(const RsaPublicKey& key, const std::string& hashName, const Bytes& label,
                  const Bytes& message);
