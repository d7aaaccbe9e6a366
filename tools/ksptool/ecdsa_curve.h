// What the tool needs to know of each curve beyond the shared table: the name users type
// after --algorithm, the curve's name in libgcrypt, the name shown in reports, and the
// hash a certificate or signature takes when the command line names none.
#pragma once

#include <string>
#include <vector>

#include "encoding/ec_curve.h"
#include "tools/ksptool/digest_algorithm.h"

struct EcdsaCurve {
  const EcCurve* curve;       // the shared table's entry
  const char* optionName;     // "ecdsa-p256", as --algorithm takes it
  const char* gcryptName;     // "NIST P-256"
  const char* displayName;    // "P-256"
  const char* defaultDigest;  // "sha256": the hash of the curve's size, as users expect
};

// Null for a name that is not one of the three (case-insensitive, as other options).
const EcdsaCurve* FindEcdsaCurveByOption(const std::string& name);
// Null for a curve the shared table does not hold.
const EcdsaCurve* FindEcdsaCurve(const EcCurve* curve);
// By the CNG algorithm name a key reports ("ECDSA_P256"); null for another name.
const EcdsaCurve* FindEcdsaCurveByAlgorithmName(const WCHAR* name);
const DigestAlgorithm& DefaultDigest(const EcdsaCurve& curve);
