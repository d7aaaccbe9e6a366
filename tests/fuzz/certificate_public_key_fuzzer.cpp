// The public key that export reads from a stored certificate, over any bytes: either both
// values come out, non-empty and inside the certificate, without leading zero octets
// beyond the one a single zero keeps, or neither output is touched.
#include <cstdint>

#include "encoding/certificate_public_key.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CSecureBuffer certificate(data, static_cast<uint32_t>(size));
  const uint8_t marker[] = {0x5A};
  CSecureBuffer modulus(marker, 1);
  CSecureBuffer exponent(marker, 1);
  if (ReadCertificatePublicKey(certificate, modulus, exponent)) {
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
