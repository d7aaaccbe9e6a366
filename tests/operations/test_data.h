// The fixed keys, certificates and OpenSSL-made vectors of tests/data.
#pragma once

#include <string>

#include "tests/operations/rsa_check.h"

// The whole file under tests/data; the test fails when it cannot be read.
Bytes ReadTestData(const std::string& relativePath);

// The public key inside a certificate of tests/data ("rsa2048_a.crt.der").
RsaPublicKey CertificateKey(const std::string& certificateFile);
