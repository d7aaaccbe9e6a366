/*
 * Checks what a key handle exports as its RSA public key when the public half comes from the
 * token's public key object, from a certificate on the token, or from nowhere. The helpers fill
 * the token first and restart the provider afterwards. Control acts on the token behind the
 * provider's back: it removes it, makes a call fail, and keeps the call log that tells a token
 * read from an answer kept in memory. A failed lookup must not stick to the handle, so several
 * tests repeat the export on the same one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/operations/operations_fixture.h"
#include "tests/operations/test_data.h"

namespace {

class ExportKeyTest : public KeyOperationsTest {
 protected:
  // What OpenSSL signed with rsa2048_a when the test data was made: a blob that lets it
  // be verified holds rsa2048_a's public key.
  bool HoldsKeyA(const RsaPublicKey& key) {
    // A blob of the right size and form could still hold another key's modulus; a signature made
    // with rsa2048_a verifies with that key's modulus and exponent.
    return VerifyPkcs1Signature(key, "SHA256", ReadTestData("vectors/sha256_abc.bin"),
                                ReadTestData("vectors/pkcs1_signature_sha256_abc.bin"));
  }

  // rsa2048_a without a public key object; its certificate (if given) under the same
  // CKA_ID and name.
  void SetUpKeyWithoutPublicKey(bool withCertificate) {
    KeyImport keyImport;
    keyImport.withPublicKey = false;
    AddToken(1);
    ImportKey(1, keyImport);
    // The certificate goes on before the restart. Tests that pass false add it later, to a running
    // provider with the key already open.
    if (withCertificate) ImportKeyCertificate();
    RestartProvider();
  }

  void ImportKeyCertificate(const Bytes& der = ReadTestData("rsa2048_a.crt.der")) {
    ImportCertificate(1, "id", "key", std::string(der.begin(), der.end()));
  }
};

TEST_F(ExportKeyTest, PublicKeyObjectGivesTheRsaPublicBlob) {
  SetUpOneKey();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  DWORD size = 0;
  ASSERT_EQ(ExportStatus(key, nullptr, 0, &size), ERROR_SUCCESS);
  // The header is six 32-bit fields, 24 bytes; the exponent 01 00 01 takes 3 and a 2048-bit
  // modulus 256.
  EXPECT_EQ(size, 283u);  // 24 + 3 + 256

  const Bytes blob = Export(key);
  RsaPublicKey publicKey;
  ASSERT_TRUE(ParseRsaPublicBlob(blob, &publicKey));
  EXPECT_EQ(publicKey.exponent, (Bytes{0x01, 0x00, 0x01}));
  EXPECT_EQ(publicKey.modulus.size(), 256u);
  EXPECT_TRUE(HoldsKeyA(publicKey));
  EXPECT_EQ(Export(key, QZR_W("PUBLICBLOB")), blob);
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
}

TEST_F(ExportKeyTest, RoomIsCheckedAgainstTheBlobSize) {
  SetUpOneKey();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  Bytes output(512, 0xEE);
  DWORD result = 0x1234;
  // 282 is one byte short of the blob's 283, and the fill of 0xEE would show even a partial write.
  EXPECT_EQ(ExportStatus(key, output.data(), 282, &result), NTE_BAD_LEN);
  EXPECT_EQ(result, 0x1234u);
  EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0xEE; }));
  // More room than needed: the blob, and its size.
  ASSERT_EQ(ExportStatus(key, output.data(), 512, &result), ERROR_SUCCESS);
  EXPECT_EQ(result, 283u);
  EXPECT_EQ(Bytes(output.begin(), output.begin() + 283), Export(key));
  EXPECT_EQ(output[283], 0xEE);
  // An output length of 0 is a size query even with an output pointer.
  result = 0;
  EXPECT_EQ(ExportStatus(key, output.data(), 0, &result), ERROR_SUCCESS);
  EXPECT_EQ(result, 283u);
  // 0x52 is the "R" of "RSA1", still there from the export before: the size query left the buffer
  // alone.
  EXPECT_EQ(output[0], 0x52);
}

TEST_F(ExportKeyTest, CertificateWithSignOctetGivesTheSameBlobAsThePublicKeyObject) {
  // The certificate's modulus INTEGER carries a leading 00: 02 82 01 01 00 ...
  const Bytes der = ReadTestData("rsa2048_a.crt.der");
  // An INTEGER tag, then 82 for two length octets: 0x0101 is 257, one zero octet to keep the
  // number positive and 256 of modulus. The blob must drop that zero to stay at 283 bytes.
  const Bytes signedModulus{0x02, 0x82, 0x01, 0x01, 0x00};
  ASSERT_NE(std::search(der.begin(), der.end(), signedModulus.begin(), signedModulus.end()),
            der.end());

  SetUpOneKey();
  const Bytes fromObject = Export(Open(QZR_W("key")));
  ASSERT_EQ(fromObject.size(), 283u);

  ASSERT_EQ(Control().Reset(), CKR_OK);
  SetUpKeyWithoutPublicKey(true);
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  // Cleared after Open, so that the counts below belong to the export alone.
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  const Bytes fromCertificate = Export(key);
  EXPECT_EQ(fromCertificate, fromObject);
  EXPECT_EQ(CountCalls("C_FindObjectsInit"), 1u);
  // A search left unfinished would keep the session's search active, and its next
  // C_FindObjectsInit would fail.
  EXPECT_EQ(CountCalls("C_FindObjectsFinal"), 1u);

  // Read once, then kept: later exports make no token call at all.
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  EXPECT_EQ(Export(key), fromObject);
  EXPECT_EQ(Control().GetLogCount(), 0u);
}

TEST_F(ExportKeyTest, NoPublicKeyUntilACertificateIsOnTheToken) {
  SetUpKeyWithoutPublicKey(false);
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  DWORD result = 77;
  EXPECT_EQ(ExportStatus(key, nullptr, 77, &result), NTE_BAD_PUBLIC_KEY);
  EXPECT_EQ(result, 77u);  // a size query reports the caller's length back
  Bytes output(300);
  result = 5;
  EXPECT_EQ(ExportStatus(key, output.data(), 300, &result), NTE_BAD_PUBLIC_KEY);
  EXPECT_EQ(result, 5u);

  // The provider is not restarted and the handle is the one that just failed, so the certificate
  // must be looked for again.
  ImportKeyCertificate();
  EXPECT_TRUE(HoldsKeyA(ExportedKey(key)));
}

TEST_F(ExportKeyTest, CertificateStoredAsAKeyPropertyIsFound) {
  SetUpKeyWithoutPublicKey(false);
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  DWORD result = 0;
  EXPECT_EQ(ExportStatus(key, nullptr, 0, &result), NTE_BAD_PUBLIC_KEY);
  Bytes der = ReadTestData("rsa2048_a.crt.der");
  ASSERT_EQ(Table()->SetKeyProperty(Provider(), key, QZR_W("SmartCardKeyCertificate"), der.data(),
                                    static_cast<DWORD>(der.size()), 0),
            ERROR_SUCCESS);
  EXPECT_TRUE(HoldsKeyA(ExportedKey(key)));
}

TEST_F(ExportKeyTest, CertificateWithoutReadableKeyGivesNoPublicKey) {
  AddToken(1);
  KeyImport keyImport;
  keyImport.withPublicKey = false;
  ImportKey(1, keyImport);
  ImportCertificate(1, "id", "key", "not a certificate");
  RestartProvider();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  DWORD result = 0;
  EXPECT_EQ(ExportStatus(key, nullptr, 0, &result), NTE_BAD_PUBLIC_KEY);
  // Tried again, with the same answer, rather than an export of nothing.
  EXPECT_EQ(ExportStatus(key, nullptr, 0, &result), NTE_BAD_PUBLIC_KEY);
}

TEST_F(ExportKeyTest, SearchFailureGivesNoPublicKeyAndIsTriedAgain) {
  SetUpKeyWithoutPublicKey(true);
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  // Each injected failure hits one call. The first stops the search itself; the second lets the
  // search start and stops a read of attributes; the third export meets neither.
  ASSERT_EQ(Control().FailCall("C_FindObjectsInit", 1, CKR_DEVICE_ERROR), CKR_OK);
  DWORD result = 0;
  EXPECT_EQ(ExportStatus(key, nullptr, 0, &result), NTE_BAD_PUBLIC_KEY);
  ASSERT_EQ(Control().FailCall("C_GetAttributeValue", 1, CKR_DEVICE_ERROR), CKR_OK);
  EXPECT_EQ(ExportStatus(key, nullptr, 0, &result), NTE_BAD_PUBLIC_KEY);
  EXPECT_TRUE(HoldsKeyA(ExportedKey(key)));
}

TEST_F(ExportKeyTest, KeyGoneFromTheTokenGivesNoPublicKey) {
  SetUpOneKey();
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  ASSERT_EQ(Control().RemoveToken(1), CKR_OK);
  // The provider notices the removal some time after RemoveToken returns, so the status is polled.
  ASSERT_TRUE(WaitUntil([&] {
    DWORD result = 0;
    return ExportStatus(key, nullptr, 0, &result) == NTE_BAD_PUBLIC_KEY;
  }));
  EXPECT_EQ(FreeKey(key), ERROR_SUCCESS);
}

}  // namespace
