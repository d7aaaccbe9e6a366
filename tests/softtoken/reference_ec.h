// ECDSA verification by code that is not the token's own: OpenSSL on the host, libgcrypt's
// verification in the Windows build. The key is taken as the token reports it.
#pragma once

#include "tests/softtoken/token_fixture.h"

namespace qzr::softtoken::testing {

// ecParams: CKA_EC_PARAMS (a named curve's OID); ecPoint: CKA_EC_POINT (a DER OCTET
// STRING of the uncompressed point); signature: r || s, each half the curve's size.
bool VerifyEcdsa(const Bytes& ecParams, const Bytes& ecPoint, const Bytes& hash,
                 const Bytes& signature);

}  // namespace qzr::softtoken::testing
