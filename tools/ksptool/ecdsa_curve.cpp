/*
 * Keeps the tool's curve table and the lookups into it. The pointers handed out lead into one
 * static vector that is never changed, so they stay valid and can be compared by address.
 */
#include "tools/ksptool/ecdsa_curve.h"

namespace {

// Each curve's identity comes from the shared table, by its CNG name.
const std::vector<EcdsaCurve>& Curves() {
  static const std::vector<EcdsaCurve> kCurves = {
      {FindEcCurveByAlgorithmName(QZR_W("ECDSA_P256")), "ecdsa-p256", "NIST P-256", "P-256", "sha256"},
      {FindEcCurveByAlgorithmName(QZR_W("ECDSA_P384")), "ecdsa-p384", "NIST P-384", "P-384", "sha384"},
      {FindEcCurveByAlgorithmName(QZR_W("ECDSA_P521")), "ecdsa-p521", "NIST P-521", "P-521", "sha512"},
  };
  return kCurves;
}

}  // namespace

const EcdsaCurve* FindEcdsaCurveByOption(const std::string& name) {
  // Only the typed name is lowered, so option names in the table must be lower case.
  const std::string wanted = LowerCase(name);
  for (const EcdsaCurve& curve : Curves()) {
    if (wanted == curve.optionName) return &curve;
  }
  return nullptr;
}

const EcdsaCurve* FindEcdsaCurve(const EcCurve* curve) {
  // Without this, null would match an entry whose own shared lookup had given null.
  if (curve == nullptr) return nullptr;
  for (const EcdsaCurve& entry : Curves()) {
    if (entry.curve == curve) return &entry;
  }
  return nullptr;
}

const EcdsaCurve* FindEcdsaCurveByAlgorithmName(const WCHAR* name) {
  return FindEcdsaCurve(FindEcCurveByAlgorithmName(name));
}

// A new curve needs a default digest that FindDigest knows, since the result is dereferenced
// directly.
const DigestAlgorithm& DefaultDigest(const EcdsaCurve& curve) { return *FindDigest(curve.defaultDigest); }
