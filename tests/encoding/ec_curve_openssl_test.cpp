// The curve table's identifiers against OpenSSL's own encoding of the same curves.
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include <vector>

#include "encoding/ec_curve.h"

namespace {

// Returns the whole element, identifier and length octets included. The first call, with a null
// output, only reports the size; a failure gives an empty vector, which the test refuses.
std::vector<uint8_t> OpenSslNamedCurve(int nid) {
  ASN1_OBJECT* object = OBJ_nid2obj(nid);
  const int length = i2d_ASN1_OBJECT(object, nullptr);
  std::vector<uint8_t> der(length > 0 ? static_cast<size_t>(length) : 0);
  // i2d_ASN1_OBJECT moves the pointer it is given past what it wrote, so it gets a separate
  // variable.
  unsigned char* out = der.data();
  if (length > 0) i2d_ASN1_OBJECT(object, &out);
  return der;
}

TEST(EcCurveOpenSsl, NamedCurvesAreEncodedAsOpenSslEncodesThem) {
  size_t count = 0;
  const EcCurve* curves = EcCurves(count);
  // Paired with the table by index, so the order must follow EcCurves.
  const int nids[] = {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1};
  ASSERT_EQ(count, sizeof nids / sizeof nids[0]);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> expected = OpenSslNamedCurve(nids[i]);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(std::vector<uint8_t>(curves[i].namedCurve,
                                   curves[i].namedCurve + curves[i].namedCurveLength),
              expected);
  }
}

}  // namespace
