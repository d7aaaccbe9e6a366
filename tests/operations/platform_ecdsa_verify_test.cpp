// ECDSA signatures made through the provider, checked by the platform's own CNG with the
// public key the provider exported as an ECCPUBLICBLOB, as a relying party on Windows
// takes them. Each curve with each hash length is a case of its own, so that what the
// platform cannot do is skipped for that case alone, with the reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/ec_test_key.h"
#include "tests/operations/operations_fixture.h"

namespace {

struct EcdsaCase {
  EcTestKey key;
  size_t hashLength;  // of SHA-256, SHA-384, SHA-512
};

std::string Narrow(const WCHAR* text) {
  std::string narrow;
  for (; *text; ++text) narrow.push_back(static_cast<char>(*text));
  return narrow;
}

// "ECDSA_P256_SHA384"
std::string CaseName(const EcdsaCase& c) {
  return Narrow(c.key.algorithm) + "_SHA" + std::to_string(c.hashLength * 8);
}

// Test names and messages show the case by its name, not as bytes.
void PrintTo(const EcdsaCase& c, std::ostream* os) { *os << CaseName(c); }

std::vector<EcdsaCase> EachCurveWithEachHash() {
  std::vector<EcdsaCase> cases;
  for (const EcTestKey& key : EcTestKeys()) {
    for (size_t hashLength : {32, 48, 64}) cases.push_back({key, hashLength});
  }
  return cases;
}

std::string Hex32(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

// Why the platform refuses a signature of this curve over a hash of this length, found by
// asking it to check a signature of its own: empty when it takes its own. A platform that
// refuses its own says nothing about ours.
std::string OwnSignatureRefused(BCRYPT_ALG_HANDLE provider, const EcTestKey& curve,
                                size_t hashLength) {
  BCRYPT_KEY_HANDLE key = nullptr;
  Bytes hash = TestBytes(hashLength, 3);
  Bytes signature(2 * curve.coordinateBytes);
  ULONG signatureLength = 0;
  NTSTATUS status = BCryptGenerateKeyPair(provider, &key, curve.bits, 0);
  if (status == 0) status = BCryptFinalizeKeyPair(key, 0);
  if (status == 0) {
    status = BCryptSignHash(key, nullptr, hash.data(), static_cast<ULONG>(hash.size()),
                            signature.data(), static_cast<ULONG>(signature.size()),
                            &signatureLength, 0);
  }
  if (status == 0) {
    status = BCryptVerifySignature(key, nullptr, hash.data(), static_cast<ULONG>(hash.size()),
                                   signature.data(), signatureLength, 0);
  }
  if (key) BCryptDestroyKey(key);
  if (status == 0) return "";
  return "the platform's BCrypt does not verify its own " + Narrow(curve.algorithm) +
         " signature over a " + std::to_string(hashLength) + "-byte hash (" +
         Hex32(status) + ")";
}

// ECDSA signs only the hash's leftmost bits, as many as the curve's order has (as many as
// its field, on these curves): over a longer hash, a signature is the signature of that
// much of it. Where the order is not a whole number of bytes the hash is left whole.
Bytes SignedPart(const Bytes& hash, const EcTestKey& curve) {
  if (curve.bits % 8 != 0 || hash.size() * 8 <= curve.bits) return hash;
  return Bytes(hash.begin(), hash.begin() + curve.bits / 8);
}

class PlatformEcdsaVerifyTest : public KeyOperationsTest,
                                public ::testing::WithParamInterface<EcdsaCase> {
 protected:
  void SetUp() override {
    KeyOperationsTest::SetUp();
    if (HasFatalFailure()) return;
    const NTSTATUS opened =
        BCryptOpenAlgorithmProvider(&m_algorithm, Key().algorithm, nullptr, 0);
    if (opened != 0) {
      m_algorithm = nullptr;
      GTEST_SKIP() << "the platform's BCrypt has no " << Narrow(Key().algorithm)
                   << " (BCryptOpenAlgorithmProvider " << Hex32(opened) << ")";
    }
    AddPinPadToken(1);
    ASSERT_EQ(ImportEcKey(Control(), 1, ReadTestData(std::string(Key().file) + ".der"),
                          EcKeyImport(), nullptr),
              CKR_OK);
    RestartProvider();
    m_key = Open(Wide(EcKeyImport().containerName));
    ASSERT_NE(m_key, 0u);
  }

  void TearDown() override {
    if (m_publicKey) BCryptDestroyKey(m_publicKey);
    if (m_algorithm) BCryptCloseAlgorithmProvider(m_algorithm, 0);
    if (m_key) FreeKey(m_key);
    KeyOperationsTest::TearDown();
  }

  const EcTestKey& Key() const { return GetParam().key; }

  NTSTATUS Verify(Bytes hash, Bytes signature) {
    return BCryptVerifySignature(m_publicKey, nullptr, hash.data(),
                                 static_cast<ULONG>(hash.size()), signature.data(),
                                 static_cast<ULONG>(signature.size()), 0);
  }

  NCRYPT_KEY_HANDLE m_key = 0;
  BCRYPT_ALG_HANDLE m_algorithm = nullptr;
  BCRYPT_KEY_HANDLE m_publicKey = nullptr;
};

TEST_P(PlatformEcdsaVerifyTest, TheExportedBlobVerifiesTheProvidersSignatures) {
  // BCRYPT_ECCKEY_BLOB: the magic of the curve's public key, the coordinate size, then X
  // and Y. Those are the last bytes of the key file's SubjectPublicKeyInfo, whose BIT
  // STRING openssl wrote with the uncompressed point last.
  const Bytes blob = Export(m_key, QZR_W("ECCPUBLICBLOB"));
  const size_t coordinates = 2 * Key().coordinateBytes;
  ASSERT_EQ(blob.size(), sizeof(BCRYPT_ECCKEY_BLOB) + coordinates);
  BCRYPT_ECCKEY_BLOB header;
  std::memcpy(&header, blob.data(), sizeof header);
  EXPECT_EQ(header.dwMagic, Key().publicMagic);
  EXPECT_EQ(header.cbKey, Key().coordinateBytes);
  const Bytes publicKeyInfo = ReadTestData(std::string(Key().file) + ".pub.der");
  ASSERT_GT(publicKeyInfo.size(), coordinates);
  EXPECT_EQ(Bytes(blob.begin() + sizeof header, blob.end()),
            Bytes(publicKeyInfo.end() - static_cast<long>(coordinates), publicKeyInfo.end()));

  Bytes imported = blob;
  ASSERT_EQ(BCryptImportKeyPair(m_algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &m_publicKey,
                                imported.data(), static_cast<ULONG>(imported.size()), 0),
            0);

  const Bytes hash = TestBytes(GetParam().hashLength, 7);
  const Outcome signed_ = Sign(m_key, nullptr, hash, 0);
  ASSERT_EQ(signed_.status, ERROR_SUCCESS);
  ASSERT_EQ(signed_.result, coordinates);
  const Bytes signature = signed_.Written();

  // What the platform is asked to check the signature against: the hash, or where the
  // platform refuses even its own signatures over a hash that long, the part of it that
  // ECDSA signs, which is the same check.
  Bytes checked = hash;
  std::string note;
  if (Verify(hash, signature) != 0) {
    const std::string refused = OwnSignatureRefused(m_algorithm, Key(), hash.size());
    if (!refused.empty()) {
      checked = SignedPart(hash, Key());
      if (checked.size() == hash.size()) GTEST_SKIP() << "ours was refused, as " << refused;
      note = refused + "; ours was checked over the hash's leftmost " + std::to_string(checked.size()) +
             " bytes, all of it that ECDSA signs on this curve";
    }
  }
  EXPECT_EQ(Verify(checked, signature), 0);
  // The platform refuses what does not belong together: another hash, a changed s.
  Bytes otherHash = checked;
  otherHash[0] ^= 1;
  EXPECT_NE(Verify(otherHash, signature), 0);
  Bytes otherSignature = signature;
  otherSignature.back() ^= 1;
  EXPECT_NE(Verify(checked, otherSignature), 0);
  if (!note.empty()) std::printf("note: %s\n", note.c_str());
}

INSTANTIATE_TEST_SUITE_P(EachCurveAndHash, PlatformEcdsaVerifyTest,
                         ::testing::ValuesIn(EachCurveWithEachHash()),
                         [](const ::testing::TestParamInfo<EcdsaCase>& info) {
                           return CaseName(info.param);
                         });

}  // namespace
