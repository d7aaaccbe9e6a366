// The fixed EC keys of tests/data, one on each curve the provider serves, and putting
// them, or a key of a type it does not serve, on the software token.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cryptoki/pkcs11_types.h"
#include "platform/win32.h"
#include "softtoken/control.h"

struct EcTestKey {
  const char* file;        // "ec_p256_a": .der the SEC 1 private key, .pub.der its SPKI
  const WCHAR* algorithm;  // the CNG algorithm name, "ECDSA_P256"
  DWORD bits;              // 256, 384, 521
  DWORD coordinateBytes;   // 32, 48, 66
  uint32_t publicMagic;    // of its BCRYPT_ECCKEY_BLOB
  std::vector<uint8_t> namedCurve;  // the DER OID of its curve, as CKA_EC_PARAMS holds it
};

// P-256, P-384, P-521.
const std::vector<EcTestKey>& EcTestKeys();

struct EcKeyImport {
  std::string id = "ec id";
  const char* containerName = "ec key";  // null: none
  const char* label = nullptr;           // CKA_LABEL of both objects; null: none
  bool sign = true;
  bool withPublicKey = true;
  // Replace or remove (null value, CK_UNAVAILABLE_INFORMATION) what the token would set.
  std::vector<CK_ATTRIBUTE> privateAttributes;
  std::vector<CK_ATTRIBUTE> publicAttributes;
};

// The key file's bytes (the .der of an EcTestKey) as a private key object, and its public
// key object unless told otherwise.
CK_RV ImportEcKey(const QZR_CONTROL_INTERFACE& control, CK_SLOT_ID slot,
                  const std::vector<uint8_t>& keyFile, const EcKeyImport& import,
                  CK_OBJECT_HANDLE* privateKey, CK_OBJECT_HANDLE* publicKey = nullptr);

// A CKK_DSA private key that may sign, listed for the maker's profile under `name` (as
// CKA_ID, CKA_CONTAINER_NAME and CKA_LABEL), with a public key object of the same type
// and CKA_ID when asked for: a key type the provider has no use for.
CK_RV ImportDsaKey(const QZR_CONTROL_INTERFACE& control, CK_SLOT_ID slot, const std::string& name,
                   bool withPublicKey = false);
