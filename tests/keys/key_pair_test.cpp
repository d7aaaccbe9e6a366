/*
 * Checks how a token's key pairs are put together from private keys, public keys and certificates
 * that share a CKA_ID, and how the public key blob is laid out. The token tests import objects
 * into slot 1, call Start to make the provider build its list anew, and then ask the token object
 * for key pairs by name. Imports have to come before Start, since the list is built there. The
 * last test needs no token and feeds byte buffers straight to the public key class.
 */
#include "cryptoki/cryptoki_rsa_key_pair.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cryptoki/cryptoki_library.h"
#include "cryptoki/cryptoki_rsa_public_key.h"
#include "cryptoki/cryptoki_token.h"
#include "soft_token_fixture.h"

namespace {

std::string Text(const CSecureBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetLength());
}

// Puts the value together byte by byte, so neither the host's byte order nor the alignment
// matters. The bytes 00 08 00 00 give 8 << 8 = 2048. The top byte is cast before its shift because
// 0x80 or more, promoted to int, would be shifted into the sign bit.
uint32_t ReadLittleEndian(const uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Key pairs as the token's first pass built them, looked at directly.
class KeyPairTest : public SoftTokenTest {
 protected:
  // Answers the token in slot 1, the one slot these tests fill. Without the check on the list, a
  // token that failed to load would first show up as a null pointer in the test.
  CCryptokiToken* Start() {
    RestartProvider();
    CCryptokiLibrary* library = CCryptokiLibrary::Instance();
    EXPECT_FALSE(library->ListTokens(true).empty());
    return library->FindToken(1);
  }

  // The names of all key pairs on the token, in list order, through a lookup of each
  // name the test expects.
  static bool HasName(CCryptokiToken* token, const WString& name) { return token->HasKey(name); }

  // A value read by the test on a session of its own.
  std::string ReadValue(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(Module()->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    // With a null pValue the module answers just the length; the second call below fills a buffer
    // of that size.
    EXPECT_EQ(Module()->C_GetAttributeValue(session, object, &attribute, 1), CKR_OK);
    std::string value(attribute.ulValueLen, '\0');
    attribute.pValue = &value[0];
    EXPECT_EQ(Module()->C_GetAttributeValue(session, object, &attribute, 1), CKR_OK);
    Module()->C_CloseSession(session);
    return value;
  }
};

TEST_F(KeyPairTest, TheNameComesFromTheCertificateElseFromThePrivateKey) {
  AddToken(1);
  KeyImport withCertificate;
  withCertificate.id = "1";
  withCertificate.containerName = "from key 1";
  ImportKey(1, withCertificate);
  ImportCertificate(1, "1", "from certificate");
  KeyImport unnamedCertificate;
  unnamedCertificate.id = "2";
  unnamedCertificate.containerName = "from key 2";
  ImportKey(1, unnamedCertificate);
  // The null name leaves this certificate without a container name, which is a different case from
  // having no certificate, as for key 3.
  ImportCertificate(1, "2", nullptr);
  KeyImport noCertificate;
  noCertificate.id = "3";
  noCertificate.containerName = "from key 3";
  ImportKey(1, noCertificate);
  CCryptokiToken* token = Start();

  EXPECT_TRUE(HasName(token, QZR_W("from certificate")));
  EXPECT_FALSE(HasName(token, QZR_W("from key 1")));
  // A certificate without the attribute does not send the search back to the key.
  EXPECT_FALSE(HasName(token, QZR_W("from key 2")));
  // The pair is still listed, under the empty name. Its identifier shows that it is the one with
  // the unnamed certificate.
  const CCryptokiKeyPairRef unnamed = token->GetKeyPair(WString());
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(Text(unnamed->GetId()), "2");
  EXPECT_TRUE(HasName(token, QZR_W("from key 3")));
}

TEST_F(KeyPairTest, TheNameEndsAtItsFirstZeroByteAndIsDecodedFromUtf8) {
  AddToken(1);
  static const char kWithZero[] = {'a', 'b', 'c', 0, 'd', 'e', 'f'};
  KeyImport zero;
  zero.id = "1";
  zero.containerName = nullptr;
  // The attribute is given with its full length of 7 bytes, because a C string would already end
  // at the zero and the provider's own cut after "abc" would go untested.
  zero.privateAttributes = {{CKA_CONTAINER_NAME, const_cast<char*>(kWithZero), sizeof kWithZero}};
  ImportKey(1, zero);
  KeyImport accented;
  accented.id = "2";
  accented.containerName = "caf\xC3\xA9";
  ImportKey(1, accented);
  CCryptokiToken* token = Start();
  EXPECT_TRUE(HasName(token, QZR_W("abc")));
  // The two bytes C3 A9 become the single UTF-16 unit 00E9, so the name has 4 units, not 5.
  EXPECT_TRUE(HasName(token, WString(QZR_W("caf")) + static_cast<WCHAR>(0xE9)));
}

TEST_F(KeyPairTest, APublicKeyObjectGivesTheKeyItsLength) {
  AddToken(1);
  KeyImport large;
  large.id = "1";
  large.containerName = "large";
  CK_OBJECT_HANDLE largePublic = 0;
  ImportKey(1, large, &largePublic);
  KeyImport small;
  // A key file with a 1024-bit modulus, so that the two pairs cannot be confused by their lengths.
  small.file = TestRsaKey(2).name;
  small.id = "2";
  small.containerName = "small";
  ImportKey(1, small);
  CCryptokiToken* token = Start();

  const CCryptokiKeyPairRef keyPair = token->GetKeyPair(QZR_W("large"));
  ASSERT_TRUE(keyPair);
  EXPECT_TRUE(keyPair->HasPublicKey());
  EXPECT_FALSE(keyPair->HasCertificate());
  // The key, signature and block lengths are all answered in bits: 256 modulus bytes are 2048.
  EXPECT_EQ(keyPair->GetKeyLength(), 2048u);
  EXPECT_EQ(keyPair->GetSignatureLength(), 2048u);
  EXPECT_EQ(keyPair->GetBlockLength(), 2048u);
  EXPECT_EQ(keyPair->GetAlgorithmName(), WString(QZR_W("RSA")));
  EXPECT_EQ(keyPair->GetAlgorithmGroup(), WString(QZR_W("RSA")));
  EXPECT_TRUE(keyPair->CanSign());
  EXPECT_TRUE(keyPair->CanDecrypt());
  EXPECT_EQ(token->GetKeyPair(QZR_W("small"))->GetKeyLength(), 1024u);

  // The blob: header, exponent and modulus exactly as the token holds them.
  ASSERT_EQ(keyPair->GetPublicKeyBlobSize(), 283u);
  std::vector<uint8_t> blob(283, 0xEE);
  uint32_t length = 0;
  EXPECT_EQ(keyPair->WritePublicKeyBlob(blob.data(), &length), 283u);
  EXPECT_EQ(length, 283u);
  // The magic number is the text "RSA1" read as a little-endian word: 52 53 41 31 gives
  // 0x31415352.
  EXPECT_EQ(ReadLittleEndian(&blob[0]), 0x31415352u);
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "RSA1");
  EXPECT_EQ(ReadLittleEndian(&blob[4]), 2048u);
  // Next come the byte lengths of the exponent (3) and the modulus (256), then those of the two
  // primes, which are 0 in a public blob.
  EXPECT_EQ(ReadLittleEndian(&blob[8]), 3u);
  EXPECT_EQ(ReadLittleEndian(&blob[12]), 256u);
  EXPECT_EQ(ReadLittleEndian(&blob[16]), 0u);
  EXPECT_EQ(ReadLittleEndian(&blob[20]), 0u);
  EXPECT_EQ(std::string(blob.begin() + 24, blob.begin() + 27),
            ReadValue(largePublic, CKA_PUBLIC_EXPONENT));
  EXPECT_EQ(std::string(blob.begin() + 27, blob.end()), ReadValue(largePublic, CKA_MODULUS));
}

TEST_F(KeyPairTest, WithoutAPublicKeyTheLengthComesFromThePrivateModulus) {
  AddToken(1);
  KeyImport alone;
  alone.id = "1";
  alone.containerName = "alone";
  alone.withPublicKey = false;
  ImportKey(1, alone);
  // Copied from the key above, so it has no public key object either and its private modulus is
  // the last source for a length.
  KeyImport unreadable = alone;
  unreadable.id = "2";
  unreadable.containerName = "unreadable";
  unreadable.privateAttributes = {{CKA_MODULUS, nullptr, CK_UNAVAILABLE_INFORMATION}};
  ImportKey(1, unreadable);
  CCryptokiToken* token = Start();

  const CCryptokiKeyPairRef keyPair = token->GetKeyPair(QZR_W("alone"));
  ASSERT_TRUE(keyPair);
  EXPECT_FALSE(keyPair->HasPublicKey());
  EXPECT_EQ(keyPair->GetKeyLength(), 2048u);
  const CCryptokiKeyPairRef noLength = token->GetKeyPair(QZR_W("unreadable"));
  ASSERT_TRUE(noLength);
  // An unreadable modulus does not keep the pair off the list; it just answers 0 for every length.
  EXPECT_EQ(noLength->GetKeyLength(), 0u);
  EXPECT_EQ(noLength->GetSignatureLength(), 0u);
  EXPECT_EQ(noLength->GetBlockLength(), 0u);
}

TEST_F(KeyPairTest, TheFirstPublicKeyOfTheIdentifierIsTaken) {
  AddToken(1);
  KeyImport key;
  key.id = "1";
  ImportKey(1, key);
  // A second public key object with the same CKA_ID and a 1024-bit modulus.
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_BBOOL yes = CK_TRUE;
  // 128 bytes are 1024 bits, against the 2048 of the imported key, so the length tells which
  // object was taken.
  std::string modulus(128, '\x5A');
  std::string exponent("\x01\x00\x01", 3);
  CK_ATTRIBUTE second[] = {
      {CKA_CLASS, &publicClass, sizeof publicClass},
      {CKA_KEY_TYPE, &rsa, sizeof rsa},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_ID, const_cast<char*>("1"), 1},
      {CKA_MODULUS, &modulus[0], static_cast<CK_ULONG>(modulus.size())},
      {CKA_PUBLIC_EXPONENT, &exponent[0], static_cast<CK_ULONG>(exponent.size())},
  };
  CK_OBJECT_HANDLE object = 0;
  // Imported after the key's own public object. A search that kept the last match would answer
  // 1024.
  ASSERT_EQ(Control().ImportObject(1, second, 6, &object), CKR_OK);
  CCryptokiToken* token = Start();
  EXPECT_EQ(token->GetKeyPair(QZR_W("key"))->GetKeyLength(), 2048u);
}

TEST_F(KeyPairTest, AKeyWhoseIdentifierCannotBeReadHasNeitherIdentifierNorName) {
  AddToken(1);
  KeyImport key;
  key.privateAttributes = {{CKA_ID, nullptr, CK_UNAVAILABLE_INFORMATION}};
  ImportKey(1, key);
  CCryptokiToken* token = Start();
  // The key is listed under the empty name although its name could be read: without an identifier
  // the name is not taken over.
  EXPECT_FALSE(token->HasKey(QZR_W("key")));
  const CCryptokiKeyPairRef keyPair = token->GetKeyPair(WString());
  ASSERT_TRUE(keyPair);
  EXPECT_EQ(keyPair->GetId().GetLength(), 0u);
  // There is no identifier by which a public key could be matched, so none is attached.
  EXPECT_FALSE(keyPair->HasPublicKey());
}

TEST_F(KeyPairTest, UsageFlagsAreTrueOnlyWhenReadAsTrue) {
  AddToken(1);
  const struct {
    const char* name;
    bool sign;
    bool decrypt;
  } cases[] = {{"both", true, true}, {"sign", true, false}, {"decrypt", false, true},
               {"neither", false, false}};
  int id = 0;
  for (const auto& c : cases) {
    KeyImport keyImport;
    // Distinct identifiers "1" to "4" keep the four keys from sharing public keys.
    keyImport.id = std::to_string(++id);
    keyImport.containerName = c.name;
    keyImport.sign = c.sign;
    keyImport.decrypt = c.decrypt;
    ImportKey(1, keyImport);
  }
  CCryptokiToken* token = Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CCryptokiKeyPairRef keyPair = token->GetKeyPair(WideText(c.name));
    ASSERT_TRUE(keyPair);
    EXPECT_EQ(keyPair->CanSign(), c.sign);
    EXPECT_EQ(keyPair->CanDecrypt(), c.decrypt);
  }
}

// The sizes follow from 24 + exponent + modulus: 257 and 3 bytes give 284, and 257 * 8 gives 2056
// bits. Empty buffers leave the bare header of 24 bytes and a bit length of 0.
TEST(RSAPublicKeyBlob, CountsEveryStoredByteOfTheModulus) {
  const struct {
    size_t modulusLength;
    size_t exponentLength;
    uint32_t size;
    uint32_t bitLength;
  } cases[] = {{256, 3, 283, 2048}, {257, 3, 284, 2056}, {128, 1, 153, 1024}, {0, 0, 24, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modulusLength);
    std::vector<uint8_t> modulus(c.modulusLength);
    // Differing byte values make a modulus copied to the wrong offset show up in the comparison.
    for (size_t i = 0; i < modulus.size(); ++i) modulus[i] = static_cast<uint8_t>(i);
    if (!modulus.empty()) modulus[0] = 0;  // a leading zero byte counts too
    const std::vector<uint8_t> exponent(c.exponentLength, 0x03);
    const CCryptokiRSAPublicKey key(CSecureBuffer(modulus.data(), modulus.size()),
                                    CSecureBuffer(exponent.data(), exponent.size()));
    ASSERT_EQ(key.GetBlobSize(), c.size);
    // Four bytes more than the blob needs, filled with 0xEE, so that a write past its end can be
    // seen.
    std::vector<uint8_t> blob(c.size + 4, 0xEE);
    uint32_t length = 0;
    EXPECT_EQ(key.WriteBlob(blob.data(), &length), c.size);
    EXPECT_EQ(length, c.size);
    EXPECT_EQ(ReadLittleEndian(&blob[4]), c.bitLength);
    EXPECT_EQ(ReadLittleEndian(&blob[8]), c.exponentLength);
    EXPECT_EQ(ReadLittleEndian(&blob[12]), c.modulusLength);
    EXPECT_TRUE(std::equal(exponent.begin(), exponent.end(), blob.begin() + 24));
    EXPECT_TRUE(std::equal(modulus.begin(), modulus.end(), blob.begin() + 24 + c.exponentLength));
    EXPECT_EQ(blob[c.size], 0xEE) << "nothing written past the blob";
  }
}

}  // namespace
