// The hash algorithms the tool signs and verifies with: their names on the command
// line and in CNG, their object identifiers, and hashing through libgcrypt.
#pragma once

#include <string>

#include "platform/win32.h"
#include "tools/ksptool/bytes.h"

struct DigestAlgorithm {
  const char* name;            // as on the command line: "sha256"
  const WCHAR* cngName;        // pszAlgId of the padding information: "SHA256"
  int gcryptAlgorithm;
  size_t length;               // bytes
  const char* oid;             // of the hash, in a DigestInfo
  const char* signatureOid;    // of RSA PKCS #1 v1.5 with this hash, in a certificate
  const char* ecdsaSignatureOid;  // of ECDSA with this hash (ecdsa-with-SHA256, ...)
};

// Case-insensitive; null for a name that is not one of the four.
const DigestAlgorithm* FindDigest(const std::string& name);
// As FindDigest; an unknown name ends the command with a usage error naming the choices.
const DigestAlgorithm& DigestNamed(const std::string& name);
const char* DigestChoices();

Bytes ComputeDigest(const DigestAlgorithm& algorithm, const Bytes& data);
// DER DigestInfo: SEQUENCE { AlgorithmIdentifier { oid, NULL }, OCTET STRING hash }.
Bytes EncodeDigestInfo(const DigestAlgorithm& algorithm, const Bytes& hash);
