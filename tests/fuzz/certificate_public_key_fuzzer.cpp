// The public key that export reads from a stored certificate, over any bytes. RSA: either
// both values come out, non-empty and inside the certificate, without leading zero octets
// beyond the one a single zero keeps, or neither output is touched. EC: either one of our
// curves and an uncompressed point of its size inside the certificate come out, or
// neither output is touched. No bytes hold a key of both kinds.
#include <cstdint>

#include "encoding/certificate_public_key.h"
#include "encoding/ec_curve.h"
#include "fuzz_input.h"

namespace {

void CheckInside(const CSecureBuffer& value, const CSecureBuffer& certificate) {
  QZR_FUZZ_CHECK(value.GetLength() > 0);
  QZR_FUZZ_CHECK(value.GetData() >= certificate.GetData());
  QZR_FUZZ_CHECK(value.GetData() + value.GetLength() <=
                 certificate.GetData() + certificate.GetLength());
}

void CheckStripped(const CSecureBuffer& value) {
  const CSecureBuffer stripped = StripLeadingZeros(value);
  QZR_FUZZ_CHECK(stripped.GetLength() <= value.GetLength());
  if (value.GetLength() == 0) return;
  QZR_FUZZ_CHECK(stripped.GetLength() > 0);
  QZR_FUZZ_CHECK(stripped.GetLength() == 1 || stripped.GetData()[0] != 0);
}

bool IsOneOfOurCurves(const EcCurve* curve) {
  size_t count = 0;
  const EcCurve* curves = EcCurves(count);
  for (size_t i = 0; i < count; ++i) {
    if (curve == &curves[i]) return true;
  }
  return false;
}

// True when an EC key was read.
bool CheckEcPublicKey(const CSecureBuffer& certificate) {
  const uint8_t marker[] = {0x5A};
  const EcCurve unset{};
  const EcCurve* curve = &unset;
  CSecureBuffer point(marker, 1);
  if (!ReadCertificateEcPublicKey(certificate, curve, point)) {
    QZR_FUZZ_CHECK(curve == &unset);
    QZR_FUZZ_CHECK(point.GetLength() == 1 && point.GetData()[0] == 0x5A);
    return false;
  }
  QZR_FUZZ_CHECK(IsOneOfOurCurves(curve));
  CheckInside(point, certificate);
  QZR_FUZZ_CHECK(point.GetLength() == 1 + 2 * curve->coordinateBytes);
  QZR_FUZZ_CHECK(point.GetData()[0] == 0x04);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CSecureBuffer certificate(data, static_cast<uint32_t>(size));
  const uint8_t marker[] = {0x5A};
  CSecureBuffer modulus(marker, 1);
  CSecureBuffer exponent(marker, 1);
  const bool ecRead = CheckEcPublicKey(certificate);
  if (ReadCertificatePublicKey(certificate, modulus, exponent)) {
    QZR_FUZZ_CHECK(!ecRead);
    CheckInside(modulus, certificate);
    CheckInside(exponent, certificate);
    CheckStripped(modulus);
    CheckStripped(exponent);
  } else {
    QZR_FUZZ_CHECK(modulus.GetLength() == 1 && modulus.GetData()[0] == 0x5A);
    QZR_FUZZ_CHECK(exponent.GetLength() == 1 && exponent.GetData()[0] == 0x5A);
  }
  CheckStripped(certificate);
  return 0;
}
