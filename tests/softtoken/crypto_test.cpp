// Signing and decryption, checked against OpenSSL-made vectors and libgcrypt.
#include <cstring>

#include "tests/softtoken/reference_rsa.h"
#include "tests/softtoken/token_fixture.h"

namespace qzr::softtoken::testing {
namespace {

constexpr CK_SLOT_ID kSlot = 1;

// Signs and decrypts with the key_ of a logged-in session. The helpers return the raw CK_RV
// instead of asserting, so that tests can expect refusals as well as successes.
class CryptoTest : public KeySessionTest {
 protected:
  CryptoTest() : KeySessionTest(kSlot) {}
  // The login comes after the base set-up because it needs the open session_. Without it the inits
  // answer CKR_USER_NOT_LOGGED_IN, as SigningAndDecryptingNeedTheLogin shows.
  void SetUp() override {
    KeySessionTest::SetUp();
    Login(session_);
  }

  // Built from the modulus and exponent that the token itself reports for key_, so the independent
  // check follows whatever key the fixture holds.
  CReferenceRsa Reference() {
    return CReferenceRsa(ReadAttribute(session_, key_.privateKey, CKA_MODULUS),
                         ReadAttribute(session_, key_.privateKey, CKA_PUBLIC_EXPONENT));
  }

  // The mechanism is taken by value so that tests can write it in braces. A parameter block it
  // points to is not copied here and must outlive the call.
  CK_RV Sign(CK_MECHANISM mechanism, const Bytes& data, Bytes* signature) {
    return SignWith(session_, mechanism, key_.privateKey, data, signature);
  }

  // Runs init and decryption as one step. If the init is refused, the plaintext is left as it was;
  // if the decryption fails, it is emptied, so no stale bytes can pass for a result.
  CK_RV Decrypt(CK_MECHANISM mechanism, const Bytes& input, Bytes* plaintext) {
    CK_RV rv = p11()->C_DecryptInit(session_, &mechanism, key_.privateKey);
    if (rv != CKR_OK) return rv;
    // 512 bytes is twice the key's 256-byte block, so this helper never meets
    // CKR_BUFFER_TOO_SMALL. The tests of short buffers call C_Decrypt directly.
    plaintext->assign(512, 0);
    CK_ULONG size = static_cast<CK_ULONG>(plaintext->size());
    // The PKCS #11 signature takes the input through a non-const pointer, hence the cast.
    rv = p11()->C_Decrypt(session_, const_cast<CK_BYTE*>(input.data()),
                          static_cast<CK_ULONG>(input.size()), plaintext->data(), &size);
    plaintext->resize(rv == CKR_OK ? size : 0);
    return rv;
  }
};

// PKCS #1 v1.5 signing has no random part, so the signature can be compared byte for byte. The
// input is a finished DigestInfo, because CKM_RSA_PKCS adds the padding but neither hashes nor
// names the hash.
TEST_F(CryptoTest, Pkcs1SignatureIsTheOneOpenSslMade) {
  Bytes signature;
  ASSERT_EQ(Sign({CKM_RSA_PKCS, nullptr, 0}, ReadTestData("vectors/digestinfo_sha256_abc.bin"),
                 &signature),
            CKR_OK);
  EXPECT_EQ(signature, ReadTestData("vectors/pkcs1_signature_sha256_abc.bin"));
}

TEST_F(CryptoTest, Pkcs1SignatureOfAnyLengthUpToTheLimitVerifies) {
  CReferenceRsa reference = Reference();
  // 245 is the limit for this key: 256 bytes of modulus less the 11 that PKCS #1 padding needs at
  // least. Size 0 covers empty input, which is still signed.
  for (size_t size : {0u, 1u, 20u, 51u, 245u}) {
    SCOPED_TRACE(size);
    // The fill byte changes with the size, for example 8 for one byte and 252 for 245, so the
    // cases do not share their content.
    Bytes data(size, static_cast<CK_BYTE>(size + 7));
    Bytes signature;
    ASSERT_EQ(Sign({CKM_RSA_PKCS, nullptr, 0}, data, &signature), CKR_OK);
    EXPECT_TRUE(reference.VerifyPkcs1(signature, data));
  }
  Bytes signature;
  // One byte over the limit.
  EXPECT_EQ(Sign({CKM_RSA_PKCS, nullptr, 0}, Bytes(246, 1), &signature), CKR_DATA_LEN_RANGE);
}

TEST_F(CryptoTest, RawSignatureIsThePrivateOperationOfThePaddedBlock) {
  CReferenceRsa reference = Reference();
  Bytes data = ToBytes("short input, zero-padded on the left");
  Bytes signature;
  ASSERT_EQ(Sign({CKM_RSA_X_509, nullptr, 0}, data, &signature), CKR_OK);
  // The block expected after padding: the text has 36 bytes, so 220 zero bytes go in front of it.
  Bytes block(256 - data.size(), 0);
  block.insert(block.end(), data.begin(), data.end());
  // The public operation undoes the private one, so it must give back the padded block and not
  // just the text.
  EXPECT_EQ(reference.PublicOperation(signature), block);
  // A block not below the modulus cannot be signed.
  EXPECT_EQ(Sign({CKM_RSA_X_509, nullptr, 0}, Bytes(256, 0xFF), &signature), CKR_DATA_INVALID);
}

TEST_F(CryptoTest, PssSignatureVerifiesAndMatchesOpenSslWithoutSalt) {
  Bytes hash = ReadTestData("vectors/sha256_abc.bin");
  // The last field is the salt length, 32 bytes, the same as a SHA-256 hash. VerifyPss is given
  // the same number.
  CK_RSA_PKCS_PSS_PARAMS params = {CKM_SHA256, CKG_MGF1_SHA256, 32};
  Bytes signature;
  ASSERT_EQ(Sign({CKM_RSA_PKCS_PSS, &params, sizeof(params)}, hash, &signature), CKR_OK);
  // A salted signature differs from run to run, so it can be verified but not compared with a
  // stored one.
  EXPECT_TRUE(Reference().VerifyPss(signature, hash, "sha256", 32));

  // Without salt the result is fixed and can be compared with the vector. The mask uses SHA-1
  // while the hash is SHA-256, so taking one for the other would show.
  CK_RSA_PKCS_PSS_PARAMS unsalted = {CKM_SHA256, CKG_MGF1_SHA1, 0};
  ASSERT_EQ(Sign({CKM_RSA_PKCS_PSS, &unsalted, sizeof(unsalted)}, hash, &signature), CKR_OK);
  EXPECT_EQ(signature, ReadTestData("vectors/pss_sha256_mgf_sha1_nosalt_abc.bin"));
}

TEST_F(CryptoTest, PssWithoutItsParameterIsRefused) {
  CK_MECHANISM mechanism = {CKM_RSA_PKCS_PSS, nullptr, 0};
  EXPECT_EQ(p11()->C_SignInit(session_, &mechanism, key_.privateKey),
            CKR_MECHANISM_PARAM_INVALID);
  // No operation was started.
  CK_MECHANISM pkcs1 = {CKM_RSA_PKCS, nullptr, 0};
  // An operation left over from the refused init would make this one answer CKR_OPERATION_ACTIVE.
  EXPECT_EQ(p11()->C_SignInit(session_, &pkcs1, key_.privateKey), CKR_OK);
}

// Takes one signing through its states: a length query, a buffer that is too short, a refused
// second init, the signature itself, and a call after the end. Only the signature may end the
// operation.
TEST_F(CryptoTest, SignatureLengthQueriesLeaveTheOperationActive) {
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  Bytes data = ReadTestData("vectors/digestinfo_sha256_abc.bin");
  ASSERT_EQ(p11()->C_SignInit(session_, &mechanism, key_.privateKey), CKR_OK);
  CK_ULONG size = 0;
  ASSERT_EQ(p11()->C_Sign(session_, data.data(), static_cast<CK_ULONG>(data.size()), nullptr,
                          &size),
            CKR_OK);
  EXPECT_EQ(size, 256u);
  // One byte short, the closest size that must be refused.
  Bytes signature(255);
  size = 255;
  ASSERT_EQ(p11()->C_Sign(session_, data.data(), static_cast<CK_ULONG>(data.size()),
                          signature.data(), &size),
            CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 256u);
  // Proves that the operation is still active. The refused init must not disturb it either, since
  // the C_Sign below still completes.
  EXPECT_EQ(p11()->C_SignInit(session_, &mechanism, key_.privateKey), CKR_OPERATION_ACTIVE);
  // Uses the size that the refused call wrote back, 256, as a caller would.
  signature.resize(size);
  ASSERT_EQ(p11()->C_Sign(session_, data.data(), static_cast<CK_ULONG>(data.size()),
                          signature.data(), &size),
            CKR_OK);
  EXPECT_EQ(signature, ReadTestData("vectors/pkcs1_signature_sha256_abc.bin"));
  // The signature ended it.
  EXPECT_EQ(p11()->C_Sign(session_, data.data(), static_cast<CK_ULONG>(data.size()),
                          signature.data(), &size),
            CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(CryptoTest, NullMechanismEndsAnActiveOperation) {
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  // With nothing to cancel, a null mechanism is a plain argument error.
  EXPECT_EQ(p11()->C_SignInit(session_, nullptr, key_.privateKey), CKR_ARGUMENTS_BAD);
  ASSERT_EQ(p11()->C_SignInit(session_, &mechanism, key_.privateKey), CKR_OK);
  // With a signing active, the same null mechanism cancels it. The key handle does not matter
  // then, so 0 is accepted.
  EXPECT_EQ(p11()->C_SignInit(session_, nullptr, 0), CKR_OK);
  EXPECT_EQ(p11()->C_SignInit(session_, &mechanism, key_.privateKey), CKR_OK);
  // The signing started just above is still active. The two kinds of operation are separate, so
  // cancelling one does not touch the other.
  ASSERT_EQ(p11()->C_DecryptInit(session_, &mechanism, key_.privateKey), CKR_OK);
  EXPECT_EQ(p11()->C_DecryptInit(session_, nullptr, 0), CKR_OK);
  EXPECT_EQ(p11()->C_DecryptInit(session_, &mechanism, key_.privateKey), CKR_OK);
}

TEST_F(CryptoTest, Pkcs1DecryptionOfOpenSslCiphertext) {
  Bytes plaintext;
  ASSERT_EQ(Decrypt({CKM_RSA_PKCS, nullptr, 0}, ReadTestData("vectors/pkcs1_encrypted.bin"),
                    &plaintext),
            CKR_OK);
  EXPECT_EQ(plaintext, ReadTestData("vectors/message.txt"));
}

TEST_F(CryptoTest, Pkcs1DecryptionOfFreshCiphertexts) {
  CReferenceRsa reference = Reference();
  // The shortest message, one in between, and the longest that fits: 256 - 11 = 245 bytes.
  for (size_t size : {1u, 16u, 245u}) {
    SCOPED_TRACE(size);
    Bytes message(size, 0x5A);
    Bytes plaintext;
    // Each message is encrypted by the reference implementation, so a padding error shared by the
    // token's two directions could not hide here.
    ASSERT_EQ(Decrypt({CKM_RSA_PKCS, nullptr, 0}, reference.EncryptPkcs1(message), &plaintext),
              CKR_OK);
    EXPECT_EQ(plaintext, message);
  }
}

// Describes one ciphertext file: the hash used for the label, the hash used for the mask, and
// whether the label of the test was used to make it. The two hashes are independent of each other.
struct OaepVector {
  const char* file;
  CK_MECHANISM_TYPE hash;
  CK_RSA_PKCS_MGF_TYPE mgf;
  bool labelled;
};

class OaepVectorTest : public CryptoTest, public ::testing::WithParamInterface<OaepVector> {};

// Each vector must decrypt with its own parameters and must fail with a wrong label or a wrong
// mask hash. The failing half matters because a token that ignored those fields could pass some
// vectors by luck.
TEST_P(OaepVectorTest, DecryptsOpenSslCiphertext) {
  const OaepVector& v = GetParam();
  // Must stay equal to the label the labelled files were made with, or none of them decrypts.
  Bytes label = ToBytes("qzr label");
  // Source type 0, as the provider sends it, and CKZ_DATA_SPECIFIED mean the same.
  for (CK_RSA_PKCS_OAEP_SOURCE_TYPE source : {0ul, CKZ_DATA_SPECIFIED}) {
    SCOPED_TRACE(source);
    // A vector without a label passes a null pointer and length 0, which OAEP treats as the empty
    // label.
    CK_RSA_PKCS_OAEP_PARAMS params = {v.hash, v.mgf, source,
                                      v.labelled ? label.data() : nullptr,
                                      v.labelled ? static_cast<CK_ULONG>(label.size()) : 0};
    Bytes plaintext;
    ASSERT_EQ(Decrypt({CKM_RSA_PKCS_OAEP, &params, sizeof(params)},
                      ReadTestData(std::string("vectors/") + v.file), &plaintext),
              CKR_OK);
    EXPECT_EQ(plaintext, ReadTestData("vectors/message.txt"));
  }
  // The wrong label, or the wrong mask hash, is bad ciphertext.
  Bytes wrongLabel = ToBytes("other label");
  // Used for the vectors without a label too: there the hash of this label does not match that of
  // the empty one.
  CK_RSA_PKCS_OAEP_PARAMS wrong = {v.hash, v.mgf, CKZ_DATA_SPECIFIED, wrongLabel.data(),
                                   static_cast<CK_ULONG>(wrongLabel.size())};
  Bytes plaintext;
  EXPECT_EQ(Decrypt({CKM_RSA_PKCS_OAEP, &wrong, sizeof(wrong)},
                    ReadTestData(std::string("vectors/") + v.file), &plaintext),
            CKR_ENCRYPTED_DATA_INVALID);
  // Picks a mask hash that differs from the vector's own: SHA-384, unless the vector uses that,
  // then SHA-512. A vector with SHA-1 is tried with SHA-384, for example. The label stays right,
  // so the mask hash is the only thing wrong.
  CK_RSA_PKCS_OAEP_PARAMS otherMgf = {
      v.hash, v.mgf == CKG_MGF1_SHA384 ? CKG_MGF1_SHA512 : CKG_MGF1_SHA384, 0,
      v.labelled ? label.data() : nullptr, v.labelled ? static_cast<CK_ULONG>(label.size()) : 0};
  EXPECT_EQ(Decrypt({CKM_RSA_PKCS_OAEP, &otherMgf, sizeof(otherMgf)},
                    ReadTestData(std::string("vectors/") + v.file), &plaintext),
            CKR_ENCRYPTED_DATA_INVALID);
}

// Four hashes, each also used for the mask, with and without a label, then four pairs in which the
// two hashes differ.
INSTANTIATE_TEST_SUITE_P(
    EveryHash, OaepVectorTest,
    ::testing::Values(OaepVector{"oaep_sha1_mgf_sha1.bin", CKM_SHA_1, CKG_MGF1_SHA1, false},
                      OaepVector{"oaep_sha1_mgf_sha1_label.bin", CKM_SHA_1, CKG_MGF1_SHA1, true},
                      OaepVector{"oaep_sha256_mgf_sha256.bin", CKM_SHA256, CKG_MGF1_SHA256, false},
                      OaepVector{"oaep_sha256_mgf_sha256_label.bin", CKM_SHA256, CKG_MGF1_SHA256,
                                 true},
                      OaepVector{"oaep_sha384_mgf_sha384.bin", CKM_SHA384, CKG_MGF1_SHA384, false},
                      OaepVector{"oaep_sha384_mgf_sha384_label.bin", CKM_SHA384, CKG_MGF1_SHA384,
                                 true},
                      OaepVector{"oaep_sha512_mgf_sha512.bin", CKM_SHA512, CKG_MGF1_SHA512, false},
                      OaepVector{"oaep_sha512_mgf_sha512_label.bin", CKM_SHA512, CKG_MGF1_SHA512,
                                 true},
                      // The mask hash named by the parameter, not the OAEP hash.
                      OaepVector{"oaep_sha256_mgf_sha1.bin", CKM_SHA256, CKG_MGF1_SHA1, false},
                      OaepVector{"oaep_sha384_mgf_sha1_label.bin", CKM_SHA384, CKG_MGF1_SHA1,
                                 true},
                      OaepVector{"oaep_sha512_mgf_sha256.bin", CKM_SHA512, CKG_MGF1_SHA256, false},
                      OaepVector{"oaep_sha1_mgf_sha512_label.bin", CKM_SHA_1, CKG_MGF1_SHA512,
                                 true}));

TEST_F(CryptoTest, OaepDecryptionOfFreshCiphertexts) {
  CReferenceRsa reference = Reference();
  Bytes message = ToBytes("a wrapped session key");
  Bytes label = ToBytes("context");
  // The reference takes a single hash name, so the token is given SHA-256 for both the label and
  // the mask.
  CK_RSA_PKCS_OAEP_PARAMS params = {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED,
                                    label.data(), static_cast<CK_ULONG>(label.size())};
  Bytes plaintext;
  ASSERT_EQ(Decrypt({CKM_RSA_PKCS_OAEP, &params, sizeof(params)},
                    reference.EncryptOaep(message, "sha256", label), &plaintext),
            CKR_OK);
  EXPECT_EQ(plaintext, message);
}

TEST_F(CryptoTest, OaepParameterBlockIsChecked) {
  // The valid starting point, with no label. Each bad block below changes one field of it, so a
  // refusal can be traced to that field.
  CK_RSA_PKCS_OAEP_PARAMS good = {CKM_SHA256, CKG_MGF1_SHA1, 0, nullptr, 0};
  struct Case {
    const char* what;
    CK_RSA_PKCS_OAEP_PARAMS params;
    CK_ULONG size;
    bool null;
  };
  CK_RSA_PKCS_OAEP_PARAMS badHash = good, badMgf = good, badSource = good, badLabel = good;
  // A real mechanism number, but not a hash accepted for OAEP.
  badHash.hashAlg = CKM_MD5;
  badMgf.mgf = 9;
  // Neither 0 nor CKZ_DATA_SPECIFIED, the two values that the vector test shows to be accepted.
  badSource.source = 2;
  // The data pointer stays null, so the block claims four bytes of label that are not there.
  badLabel.ulSourceDataLen = 4;
  // The first two cases keep the good content and break how it is passed: no block at all, and one
  // that is a byte shorter than the structure.
  const Case cases[] = {
      {"missing", good, 0, true},       {"short", good, sizeof(good) - 1, false},
      {"hash", badHash, sizeof(good), false}, {"mgf", badMgf, sizeof(good), false},
      {"source", badSource, sizeof(good), false}, {"label", badLabel, sizeof(good), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CK_RSA_PKCS_OAEP_PARAMS params = c.params;
    // The loop never cancels anything. It relies on a refused init starting no operation;
    // otherwise the second case would answer CKR_OPERATION_ACTIVE.
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_OAEP, c.null ? nullptr : &params, c.size};
    EXPECT_EQ(p11()->C_DecryptInit(session_, &mechanism, key_.privateKey),
              CKR_MECHANISM_PARAM_INVALID);
  }
}

TEST_F(CryptoTest, RawDecryptionReturnsTheWholeBlock) {
  CReferenceRsa reference = Reference();
  // The first byte stays 0, which keeps the block below the modulus. That zero must also come
  // back, since raw decryption strips nothing.
  Bytes block(256, 0);
  block[1] = 0x42;
  block[255] = 0x17;
  Bytes plaintext;
  ASSERT_EQ(Decrypt({CKM_RSA_X_509, nullptr, 0}, reference.PublicOperation(block), &plaintext),
            CKR_OK);
  EXPECT_EQ(plaintext, block);
}

TEST_F(CryptoTest, BadCiphertextsAreReportedAsSuch) {
  Bytes ciphertext = ReadTestData("vectors/pkcs1_encrypted.bin");
  Bytes plaintext;
  // 255 bytes, one less than the modulus: refused for its length.
  EXPECT_EQ(Decrypt({CKM_RSA_PKCS, nullptr, 0}, Bytes(ciphertext.begin(), ciphertext.end() - 1),
                    &plaintext),
            CKR_ENCRYPTED_DATA_LEN_RANGE);
  Bytes corrupted = ciphertext;
  // One flipped bit gives an unrelated block after the private operation, so the padding check
  // fails.
  corrupted[100] ^= 1;
  EXPECT_EQ(Decrypt({CKM_RSA_PKCS, nullptr, 0}, corrupted, &plaintext),
            CKR_ENCRYPTED_DATA_INVALID);
  // The right length, but a number not below the modulus. It is reported with the same code as bad
  // padding.
  EXPECT_EQ(Decrypt({CKM_RSA_PKCS, nullptr, 0}, Bytes(256, 0xFF), &plaintext),
            CKR_ENCRYPTED_DATA_INVALID);
  // A failed decryption ended its operation.
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(p11()->C_DecryptInit(session_, &mechanism, key_.privateKey), CKR_OK);
}

// The provider's size query: init, decrypt into nothing, end with C_DecryptFinal.
TEST_F(CryptoTest, DecryptLengthQueryIsExactAndEndedByDecryptFinal) {
  Bytes ciphertext = ReadTestData("vectors/pkcs1_encrypted.bin");
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(p11()->C_DecryptInit(session_, &mechanism, key_.privateKey), CKR_OK);
  CK_ULONG size = 0;
  ASSERT_EQ(p11()->C_Decrypt(session_, ciphertext.data(), 256, nullptr, &size), CKR_OK);
  // The exact length of the message, not the upper limit of 245, so the token has to decrypt in
  // order to answer the query.
  EXPECT_EQ(size, 31u);
  // Starts at a value other than 0, so that the 0 below must come from the call.
  CK_ULONG dummy = 99;
  // The query left the decryption active, and the final call ends it although no plaintext was
  // ever fetched.
  EXPECT_EQ(p11()->C_DecryptFinal(session_, nullptr, &dummy), CKR_OK);
  EXPECT_EQ(dummy, 0u);
  EXPECT_EQ(p11()->C_Decrypt(session_, ciphertext.data(), 256, nullptr, &size),
            CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(p11()->C_DecryptInit(session_, &mechanism, key_.privateKey), CKR_OK);
}

TEST_F(CryptoTest, ShortPlaintextBufferKeepsTheDecryptionActive) {
  Bytes ciphertext = ReadTestData("vectors/pkcs1_encrypted.bin");
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(p11()->C_DecryptInit(session_, &mechanism, key_.privateKey), CKR_OK);
  // Eight bytes against a plaintext of 31.
  Bytes plaintext(8);
  CK_ULONG size = 8;
  ASSERT_EQ(p11()->C_Decrypt(session_, ciphertext.data(), 256, plaintext.data(), &size),
            CKR_BUFFER_TOO_SMALL);
  // The refused call reports the size needed, and the retry below uses it with the same ciphertext
  // and no new init.
  EXPECT_EQ(size, 31u);
  plaintext.resize(size);
  ASSERT_EQ(p11()->C_Decrypt(session_, ciphertext.data(), 256, plaintext.data(), &size),
            CKR_OK);
  EXPECT_EQ(plaintext, ReadTestData("vectors/message.txt"));
  // After a finished single-part decryption, a closing C_DecryptFinal is accepted once.
  CK_ULONG dummy = 5;
  EXPECT_EQ(p11()->C_DecryptFinal(session_, nullptr, &dummy), CKR_OK);
  EXPECT_EQ(dummy, 0u);
  EXPECT_EQ(p11()->C_DecryptFinal(session_, nullptr, &dummy), CKR_OPERATION_NOT_INITIALIZED);
}

// All the inits here share one session and none is cancelled, so each refusal must also leave no
// operation behind for the next one to run into.
TEST_F(CryptoTest, KeyUseIsCheckedAtInit) {
  // The last two arguments allow signing and decryption in that order, so each key is good for one
  // use only.
  ImportedKey signOnly = ImportKey(kSlot, "rsa1024_a", "sign-only", true, false);
  ImportedKey decryptOnly = ImportKey(kSlot, "rsa2048_b", "decrypt-only", false, true);
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(p11()->C_DecryptInit(session_, &mechanism, signOnly.privateKey),
            CKR_KEY_FUNCTION_NOT_PERMITTED);
  EXPECT_EQ(p11()->C_SignInit(session_, &mechanism, decryptOnly.privateKey),
            CKR_KEY_FUNCTION_NOT_PERMITTED);
  // A valid handle of the wrong kind is told apart from an unknown handle, which is the next case.
  EXPECT_EQ(p11()->C_SignInit(session_, &mechanism, signOnly.publicKey),
            CKR_KEY_TYPE_INCONSISTENT);
  EXPECT_EQ(p11()->C_SignInit(session_, &mechanism, 0xDEAD), CKR_KEY_HANDLE_INVALID);
  // Signing that includes the hashing is not offered; callers hash the data first and use
  // CKM_RSA_PKCS.
  CK_MECHANISM unknown = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(p11()->C_SignInit(session_, &unknown, signOnly.privateKey), CKR_MECHANISM_INVALID);
  // OAEP is no signing mechanism. Its parameter is missing too, yet the answer is
  // CKR_MECHANISM_INVALID, so the mechanism is checked before its parameter.
  CK_MECHANISM oaep = {CKM_RSA_PKCS_OAEP, nullptr, 0};
  EXPECT_EQ(p11()->C_SignInit(session_, &oaep, signOnly.privateKey), CKR_MECHANISM_INVALID);
}

TEST_F(CryptoTest, SigningAndDecryptingNeedTheLogin) {
  // Undoes the login made in SetUp. The private key's handle is then refused for the missing
  // login, not as an invalid handle.
  ASSERT_EQ(p11()->C_Logout(session_), CKR_OK);
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(p11()->C_SignInit(session_, &mechanism, key_.privateKey), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(p11()->C_DecryptInit(session_, &mechanism, key_.privateKey),
            CKR_USER_NOT_LOGGED_IN);
}

// Built on TokenTest and not on KeySessionTest, so each test adds its own token and opens its own
// session, and does not start with an imported key.
class KeyGenerationTest : public TokenTest {};

TEST_F(KeyGenerationTest, ProviderTemplatesMakeAUsablePairNamedByItsId) {
  AddToken(kSlot);
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  Login(session);
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY, privateClass = CKO_PRIVATE_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_ULONG bits = 1024;
  // Ends in a letter that takes two bytes in UTF-8, so the name must survive as bytes and its
  // length, 10, is not its number of letters.
  std::string id = "new key \xC3\xA9";
  // States no public exponent, which leaves the token to choose the default checked below.
  CK_ATTRIBUTE publicTemplate[] = {
      {CKA_TOKEN, &yes, 1},          {CKA_PRIVATE, &no, 1},
      {CKA_CLASS, &publicClass, sizeof(publicClass)},
      {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
      {CKA_ENCRYPT, &yes, 1},        {CKA_VERIFY, &yes, 1},
      {CKA_ID, &id[0], static_cast<CK_ULONG>(id.size())},
      {CKA_MODULUS_BITS, &bits, sizeof(bits)},
  };
  CK_ATTRIBUTE privateTemplate[] = {
      {CKA_TOKEN, &yes, 1},           {CKA_PRIVATE, &yes, 1},
      {CKA_CLASS, &privateClass, sizeof(privateClass)},
      {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
      {CKA_SENSITIVE, &yes, 1},       {CKA_ALWAYS_SENSITIVE, &yes, 1},
      {CKA_EXTRACTABLE, &no, 1},      {CKA_NEVER_EXTRACTABLE, &no, 1},
      {CKA_LOCAL, &no, 1},            {CKA_DECRYPT, &yes, 1},
      {CKA_SIGN, &yes, 1},            {CKA_ID, &id[0], static_cast<CK_ULONG>(id.size())},
  };
  CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
  // 8 and 12 are the entry counts of the two templates and have to change with them.
  ASSERT_EQ(p11()->C_GenerateKeyPair(session, &mechanism, publicTemplate, 8, privateTemplate, 12,
                                     &publicKey, &privateKey),
            CKR_OK);

  // The template never names a container. The token takes the name from CKA_ID, byte for byte.
  EXPECT_EQ(ReadAttribute(session, privateKey, CKA_CONTAINER_NAME), ToBytes(id));
  EXPECT_EQ(ReadAttribute(session, privateKey, CKA_LISTED_KEY), Bytes{CK_TRUE});
  // What the caller stated stands.
  EXPECT_EQ(ReadAttribute(session, privateKey, CKA_LOCAL), Bytes{CK_FALSE});
  // Would normally be true for a key generated as not extractable, but the template says false and
  // that value is kept.
  EXPECT_EQ(ReadAttribute(session, privateKey, CKA_NEVER_EXTRACTABLE), Bytes{CK_FALSE});
  Bytes modulus = ReadAttribute(session, publicKey, CKA_MODULUS);
  Bytes exponent = ReadAttribute(session, publicKey, CKA_PUBLIC_EXPONENT);
  EXPECT_EQ(modulus.size(), 128u);
  // 65537 in big-endian bytes, the default when the template gives no exponent.
  EXPECT_EQ(exponent, (Bytes{0x01, 0x00, 0x01}));
  EXPECT_EQ(ReadAttribute(session, privateKey, CKA_MODULUS), modulus);
  CK_ULONG storedBits = 0;
  Bytes bitsValue = ReadAttribute(session, publicKey, CKA_MODULUS_BITS);
  ASSERT_EQ(bitsValue.size(), sizeof(CK_ULONG));
  // The attribute arrives as raw bytes, so it is copied into a CK_ULONG after its size has been
  // checked.
  std::memcpy(&storedBits, bitsValue.data(), sizeof(storedBits));
  EXPECT_EQ(storedBits, 1024u);

  CK_MECHANISM pkcs1 = {CKM_RSA_PKCS, nullptr, 0};
  Bytes data = ToBytes("signed by a new key");
  // A 1024-bit key gives signatures of 128 bytes.
  Bytes signature(128);
  CK_ULONG size = 128;
  ASSERT_EQ(p11()->C_SignInit(session, &pkcs1, privateKey), CKR_OK);
  ASSERT_EQ(p11()->C_Sign(session, data.data(), static_cast<CK_ULONG>(data.size()),
                          signature.data(), &size),
            CKR_OK);
  // Checked with the public key's attributes, so it also proves that the two new objects belong
  // together.
  EXPECT_TRUE(CReferenceRsa(modulus, exponent).VerifyPkcs1(signature, data));
}

TEST_F(KeyGenerationTest, RefusedWithoutLoginSizeOrInRange) {
  AddToken(kSlot);
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  CK_ULONG bits = 1024;
  // The template holds a pointer to bits, so assigning 512 further down changes the size asked for
  // without building a new template.
  CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof(bits)}};
  CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
  EXPECT_EQ(p11()->C_GenerateKeyPair(session, &mechanism, publicTemplate, 1, nullptr, 0,
                                     &publicKey, &privateKey),
            CKR_USER_NOT_LOGGED_IN);
  Login(session);
  // No template, so no CKA_MODULUS_BITS: the token has no default key size to fall back on.
  EXPECT_EQ(p11()->C_GenerateKeyPair(session, &mechanism, nullptr, 0, nullptr, 0, &publicKey,
                                     &privateKey),
            CKR_TEMPLATE_INCOMPLETE);
  bits = 512;
  EXPECT_EQ(p11()->C_GenerateKeyPair(session, &mechanism, publicTemplate, 1, nullptr, 0,
                                     &publicKey, &privateKey),
            CKR_KEY_SIZE_RANGE);
  CK_MECHANISM wrong = {CKM_RSA_PKCS, nullptr, 0};
  // The size is still the refused 512 here, yet the answer names the mechanism, so that check
  // comes first.
  EXPECT_EQ(p11()->C_GenerateKeyPair(session, &wrong, publicTemplate, 1, nullptr, 0,
                                     &publicKey, &privateKey),
            CKR_MECHANISM_INVALID);
}

}  // namespace
}  // namespace qzr::softtoken::testing
