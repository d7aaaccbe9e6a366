// The independent checker is itself checked against what OpenSSL signed when the test
// data was made, so that a pass elsewhere means something on both builds.
#include "tests/operations/rsa_check.h"

#include <gtest/gtest.h>

#include "tests/operations/test_data.h"

namespace {

// googletest constructs the fixture anew for each test, so the key and vectors are read afresh and
// no test sees another's changes.
class RsaCheckTest : public ::testing::Test {
 protected:
  RsaPublicKey m_key = CertificateKey("rsa2048_a.crt.der");
  Bytes m_signature = ReadTestData("vectors/pkcs1_signature_sha256_abc.bin");
  Bytes m_hash = ReadTestData("vectors/sha256_abc.bin");
  Bytes m_digestInfo = ReadTestData("vectors/digestinfo_sha256_abc.bin");
};

TEST_F(RsaCheckTest, VerifiesWhatOpensslSignedAndNothingElse) {
  ASSERT_EQ(m_key.modulus.size(), 256u);
  EXPECT_TRUE(VerifyPkcs1Signature(m_key, "SHA256", m_hash, m_signature));
  // The same signature read as one over a bare value: the DigestInfo itself.
  EXPECT_TRUE(VerifyPkcs1Signature(m_key, "", m_digestInfo, m_signature));

  // Both readings fail on the padded content: a SHA-1 DigestInfo differs from the signed one, and
  // the bare 32-byte hash is not the whole 51-byte DigestInfo the block holds.
  EXPECT_FALSE(VerifyPkcs1Signature(m_key, "SHA1", m_hash, m_signature));
  EXPECT_FALSE(VerifyPkcs1Signature(m_key, "", m_hash, m_signature));
  Bytes tampered = m_signature;
  tampered[100] ^= 0x01;
  EXPECT_FALSE(VerifyPkcs1Signature(m_key, "SHA256", m_hash, tampered));
  Bytes otherHash = m_hash;
  otherHash[0] ^= 0x80;
  EXPECT_FALSE(VerifyPkcs1Signature(m_key, "SHA256", otherHash, m_signature));
  EXPECT_FALSE(VerifyPkcs1Signature(CertificateKey("rsa2048_b.crt.der"), "SHA256", m_hash,
                                    m_signature));
}

TEST_F(RsaCheckTest, PssCheckTakesWhatOpensslSignedWithItsSaltAndNothingElse) {
  const Bytes signature = ReadTestData("vectors/pss_sha256_salt32_abc.bin");
  EXPECT_TRUE(VerifyPssSignature(m_key, "SHA256", m_hash, 32, signature));
  // The check demands exactly the given salt length, so 20 fails though the signature itself is
  // good.
  EXPECT_FALSE(VerifyPssSignature(m_key, "SHA256", m_hash, 20, signature));
  EXPECT_FALSE(VerifyPssSignature(m_key, "SHA512", m_hash, 32, signature));
  Bytes tampered = signature;
  tampered[17] ^= 0x04;
  EXPECT_FALSE(VerifyPssSignature(m_key, "SHA256", m_hash, 32, tampered));
  // The unsalted vector masks with SHA-1, which CNG's PSS never does.
  EXPECT_FALSE(VerifyPssSignature(m_key, "SHA256", m_hash, 0,
                                  ReadTestData("vectors/pss_sha256_mgf_sha1_nosalt_abc.bin")));
  // A PSS block does not have the 00 01 FF layout, so the good PSS signature fails as PKCS #1.
  EXPECT_FALSE(VerifyPkcs1Signature(m_key, "SHA256", m_hash, signature));
}

TEST_F(RsaCheckTest, RawOperationRecoversThePaddedBlock) {
  const Bytes block = RawPublicOperation(m_key, m_signature);
  ASSERT_EQ(block.size(), 256u);
  // As a number the block starts with 01 and needs 255 bytes; the 00 shows the result was padded
  // to the modulus length.
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0x01);
  EXPECT_EQ(Bytes(block.end() - m_digestInfo.size(), block.end()), m_digestInfo);
}

TEST_F(RsaCheckTest, EncryptionsAreModulusSizedAndRandomised) {
  const Bytes message = ReadTestData("vectors/message.txt");
  const Bytes first = EncryptOaep(m_key, "SHA256", Bytes{'l'}, message);
  const Bytes second = EncryptOaep(m_key, "SHA256", Bytes{'l'}, message);
  EXPECT_EQ(first.size(), 256u);
  // Key, label and message are the same, so only the random seed can make the two differ.
  EXPECT_NE(first, second);
  EXPECT_EQ(EncryptPkcs1(m_key, message).size(), 256u);
  // The message has to fit the tightest case: OAEP with SHA-512 leaves 256 - 2 * 64 - 2 = 126
  // bytes.
  for (const char* hash : {"SHA1", "SHA384", "SHA512"}) {
    EXPECT_EQ(EncryptOaep(m_key, hash, Bytes(), message).size(), 256u) << hash;
  }
}

TEST(ParseRsaPublicBlob, ReadsTheHeaderAndRefusesOtherBlobs) {
  // Six little-endian words make the header: the magic, 16 bits, exponent length 3, modulus length
  // 2 and two zeros. The 3 + 2 bytes of the numbers follow.
  Bytes blob = {0x52, 0x53, 0x41, 0x31, 16, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0,
                0,    0,    0,    0,    0,  0, 0, 0, 1, 0, 1, 0xC3, 0x05};
  RsaPublicKey key;
  ASSERT_TRUE(ParseRsaPublicBlob(blob, &key));
  EXPECT_EQ(key.exponent, (Bytes{1, 0, 1}));
  EXPECT_EQ(key.modulus, (Bytes{0xC3, 0x05}));
  Bytes privateMagic = blob;
  privateMagic[3] = 0x32;
  EXPECT_FALSE(ParseRsaPublicBlob(privateMagic, &key));
  Bytes wrongBits = blob;
  // The bit length must be the modulus length times 8, and 15 is not 2 * 8.
  wrongBits[4] = 15;
  EXPECT_FALSE(ParseRsaPublicBlob(wrongBits, &key));
  Bytes shortBlob(blob.begin(), blob.end() - 1);
  EXPECT_FALSE(ParseRsaPublicBlob(shortBlob, &key));
}

}  // namespace
