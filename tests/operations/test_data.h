// Keys of tests/data as the independent checker takes them.
#pragma once

#include <string>

#include "soft_token_fixture.h"
#include "tests/operations/rsa_check.h"

// The public key inside a certificate of tests/data ("rsa2048_a.crt.der").
RsaPublicKey CertificateKey(const std::string& certificateFile);
