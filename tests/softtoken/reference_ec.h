// ECDSA verification by code that is not the token's own: OpenSSL on the host, libgcrypt's
// verification in the Windows build. The key is taken as the token reports it. The
// provider's operation tests check its signatures with it too.
#pragma once

#include <cstdint>
#include <vector>

namespace qzr::softtoken::testing {

using Bytes = std::vector<uint8_t>;

// ecParams: CKA_EC_PARAMS (a named curve's OID); ecPoint: CKA_EC_POINT (a DER OCTET
// STRING of the uncompressed point); signature: r || s, each half the curve's size.
bool VerifyEcdsa(const Bytes& ecParams, const Bytes& ecPoint, const Bytes& hash,
                 const Bytes& signature);

}  // namespace qzr::softtoken::testing
