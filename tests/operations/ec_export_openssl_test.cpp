// The exported ECC public-key blob against OpenSSL's own reading of the same key's
// SubjectPublicKeyInfo (tests/data/*.pub.der). Linux only: the Windows suites compare the
// blob with what OpenSSL printed when the test data was made.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "common/ec_test_key.h"
#include "tests/operations/operations_fixture.h"

namespace {

// X || Y of the key as OpenSSL reads it; empty when it cannot.
Bytes OpenSslCoordinates(const Bytes& spki) {
  const unsigned char* cursor = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size()));
  Bytes point(256);
  size_t length = 0;
  const bool read = key != nullptr &&
                    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                                    point.data(), point.size(), &length) == 1;
  EVP_PKEY_free(key);
  if (!read || length < 1 || point[0] != 0x04) return Bytes();
  return Bytes(point.begin() + 1, point.begin() + static_cast<std::ptrdiff_t>(length));
}

using EcExportOpenSslTest = KeyOperationsTest;

TEST_F(EcExportOpenSslTest, TheBlobHoldsThePointOpenSslReadsFromTheKeysPublicKeyFile) {
  AddPinPadToken(1);
  for (const EcTestKey& curve : EcTestKeys()) {
    EcKeyImport import;
    import.id = curve.file;
    import.containerName = curve.file;
    ASSERT_EQ(ImportEcKey(Control(), 1, ReadTestData(std::string(curve.file) + ".der"), import,
                          nullptr),
              CKR_OK);
  }
  RestartProvider();
  for (const EcTestKey& curve : EcTestKeys()) {
    SCOPED_TRACE(curve.file);
    const Bytes expected = OpenSslCoordinates(ReadTestData(std::string(curve.file) + ".pub.der"));
    ASSERT_EQ(expected.size(), 2 * size_t{curve.coordinateBytes});
    const Bytes blob = Export(Open(Wide(curve.file)), QZR_W("ECCPUBLICBLOB"));
    ASSERT_EQ(blob.size(), 8 + expected.size());
    EXPECT_EQ(Bytes(blob.begin() + 8, blob.end()), expected);
  }
}

}  // namespace
