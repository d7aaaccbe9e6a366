// A module that answers wrongly, through the function table: the software token does its
// work and then reports counts, lengths and results it did not make. Whatever it answers,
// the provider returns a documented status or a right result, never one that only looks
// like success, and asks nothing about objects the module never returned.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "auth/credential_functions.h"
#include "common/documented_status.h"
#include "common/soft_token_suite.h"

namespace {

constexpr CK_SLOT_ID kSlot = 1;
constexpr DWORD kKeyBytes = 256;
constexpr DWORD kBlob2048 = 283;  // 24 + 3 + 256
constexpr CK_ULONG kHuge = 0x7FFFFFFF;
// What no attribute of a key or certificate comes near; the provider's bound is below.
constexpr CK_ULONG kFarBeyondAnyAttribute = 0x200000;

// One token with one key, by default with a PIN pad so that signing needs no typed PIN;
// the lies are planned between loading the modules and attaching the provider, or later.
class LyingModule : public ::testing::Test {
 protected:
  virtual bool PinPad() const { return true; }

  void SetUp() override {
    ASSERT_TRUE(world_.Load()) << world_.Error();
    TestToken token;
    token.reader = "lying reader";
    token.label = "lying token";
    token.userPin = CProviderOnSoftToken::kUserPin;
    token.flags = PinPad() ? CKF_PROTECTED_AUTHENTICATION_PATH : 0;
    token.maxPinRetries = 1000;
    ASSERT_EQ(AddTestToken(Control(), kSlot, token), CKR_OK);
    ASSERT_TRUE(world_.ImportKey(kSlot, SoftKey())) << world_.Error();
  }
  void TearDown() override {
    Stop();
    world_.Unload();
  }

  const QZR_CONTROL_INTERFACE& Control() const { return world_.Control(); }

  // A provider over the token as it stands, with the lies planned so far.
  void Start() {
    Control().ClearLog();
    ASSERT_TRUE(world_.Attach()) << world_.Error();
    table_ = world_.Table();
    ASSERT_EQ(table_->OpenProvider(&provider_, QZR_W("Korvane Key Storage Provider"), 0),
              ERROR_SUCCESS);
  }
  void Stop() {
    if (table_ != nullptr) {
      if (key_ != 0) table_->FreeKey(provider_, key_);
      if (provider_ != 0) table_->FreeProvider(provider_);
    }
    key_ = 0;
    provider_ = 0;
    table_ = nullptr;
    world_.Detach();
    Control().ClearFailures();
  }

  SECURITY_STATUS OpenKey(const WCHAR* name = QZR_W("key")) {
    return table_->OpenKey(provider_, &key_, name, 0, 0);
  }

  SECURITY_STATUS Export(std::vector<BYTE>* blob) {
    DWORD size = 0;
    SECURITY_STATUS status = table_->ExportKey(provider_, key_, 0, QZR_W("RSAPUBLICBLOB"),
                                               nullptr, nullptr, 0, &size, 0);
    if (status != ERROR_SUCCESS) return status;
    blob->assign(size, 0);
    status = table_->ExportKey(provider_, key_, 0, QZR_W("RSAPUBLICBLOB"), nullptr, blob->data(),
                               size, &size, 0);
    blob->resize(status == ERROR_SUCCESS ? size : 0);
    return status;
  }

  SECURITY_STATUS Sign(std::vector<BYTE>* signature, DWORD room = kKeyBytes) {
    BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
    BYTE hash[32] = {};
    signature->assign(room, 0xA5);
    DWORD size = 0x55;
    const SECURITY_STATUS status =
        table_->SignHash(provider_, key_, &padding, hash, sizeof hash, signature->data(), room,
                         &size, BCRYPT_PAD_PKCS1);
    if (status == ERROR_SUCCESS) signature->resize(size);
    return status;
  }

  // The C_GetAttributeValue calls of the log that asked about an object the module never
  // returned.
  size_t QuestionsAboutUnknownObjects() const {
    size_t unknown = 0;
    for (const QZR_LOG_ENTRY& entry : world_.Log()) {
      if (std::strcmp(entry.function, "C_GetAttributeValue") == 0 &&
          entry.result == CKR_OBJECT_HANDLE_INVALID) {
        ++unknown;
      }
    }
    return unknown;
  }

  CProviderOnSoftToken world_;
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table_ = nullptr;
  NCRYPT_PROV_HANDLE provider_ = 0;
  NCRYPT_KEY_HANDLE key_ = 0;
};

// A count beyond every real one, in the answer to a size query, sizes no list: the call
// that fills the list is offered a sane room, and the token is still found.
TEST_F(LyingModule, HugeSlotAndMechanismCountsSizeNoList) {
  for (const char* function : {"C_GetSlotList", "C_GetMechanismList"}) {
    SCOPED_TRACE(function);
    ASSERT_EQ(Control().ReportFalsely(function, 1, 0, kHuge), CKR_OK);
    Start();
    EXPECT_EQ(OpenKey(), ERROR_SUCCESS);
    size_t filled = 0;
    for (const QZR_LOG_ENTRY& entry : world_.Log()) {
      // A call with a list: its first pointer argument was not null.
      if (std::strcmp(entry.function, function) != 0 || (entry.nullArguments & 1u) != 0) continue;
      ++filled;
      EXPECT_LE(entry.countIn, 4096u) << "a list sized by the false count";
    }
    EXPECT_GT(filled, 0u);
    Stop();
  }
}

// C_FindObjects reporting more handles than it wrote, or more than it was asked for: the
// provider lists the keys there are, finds their public keys and asks about no other
// object.
TEST_F(LyingModule, ObjectCountsBeyondWhatWasWrittenFindOnlyRealObjects) {
  const struct {
    CK_ULONG nth;  // 1: the key search of the first refresh; 0: every search
    CK_ULONG count;
  } lies[] = {{1, 5}, {1, 200}, {0, 2}, {0, 200}};
  for (const auto& lie : lies) {
    SCOPED_TRACE(::testing::Message() << "call " << lie.nth << " reports " << lie.count);
    ASSERT_EQ(Control().ReportFalsely("C_FindObjects", lie.nth, 0, lie.count), CKR_OK);
    Start();
    ASSERT_EQ(OpenKey(), ERROR_SUCCESS);
    std::vector<BYTE> blob;
    EXPECT_EQ(Export(&blob), ERROR_SUCCESS);
    EXPECT_EQ(blob.size(), kBlob2048);
    std::vector<BYTE> signature;
    EXPECT_EQ(Sign(&signature), ERROR_SUCCESS);
    EXPECT_EQ(signature.size(), kKeyBytes);
    EXPECT_EQ(QuestionsAboutUnknownObjects(), 0u);
    Stop();
  }
}

// An attribute claimed to be far longer than any of its kind is a failed read: no buffer
// of the claimed size is offered to the module, and the provider answers with a status.
TEST_F(LyingModule, AttributeLengthsBeyondAnySaneSizeAreFailedReads) {
  SoftKey certified;
  certified.name = "certified";
  certified.id = "certified-id";
  certified.withPublicKey = false;
  certified.withCertificate = true;
  ASSERT_TRUE(world_.ImportKey(kSlot, certified)) << world_.Error();
  const struct {
    CK_ATTRIBUTE_TYPE type;
    const WCHAR* key;
    CK_ULONG claim;
  } lies[] = {
      {CKA_ID, QZR_W("key"), kHuge},
      {CKA_CONTAINER_NAME, QZR_W("key"), kHuge},
      {CKA_MODULUS, QZR_W("key"), kHuge},
      {CKA_VALUE, QZR_W("certified"), kHuge},
      {CKA_VALUE, QZR_W("certified"), 0x100001},  // one byte beyond 1 MiB
  };
  for (const auto& lie : lies) {
    SCOPED_TRACE(::testing::Message() << "attribute 0x" << std::hex << lie.type << " claims 0x"
                                      << lie.claim);
    ASSERT_EQ(Control().ReportFalsely("C_GetAttributeValue", 0, lie.type, lie.claim), CKR_OK);
    Start();
    SECURITY_STATUS status = OpenKey(lie.key);
    std::vector<BYTE> blob;
    if (status == ERROR_SUCCESS) status = Export(&blob);
    EXPECT_TRUE(IsDocumentedKeyStorageStatus(status)) << std::hex << status;
    for (const QZR_LOG_ENTRY& entry : world_.Log()) {
      for (CK_ULONG i = 0; i < entry.attributeCount; ++i) {
        const QZR_LOG_ATTRIBUTE& attribute = entry.attributes[i];
        if (attribute.valueGiven && attribute.type == lie.type) {
          EXPECT_LT(attribute.valueLenIn, lie.claim) << entry.function << " offered the claim";
        }
      }
    }
    Stop();
    // The same key without the lie answers normally.
    Start();
    EXPECT_EQ(OpenKey(lie.key), ERROR_SUCCESS);
    EXPECT_EQ(Export(&blob), ERROR_SUCCESS);
    EXPECT_EQ(blob.size(), kBlob2048);
    Stop();
  }
}

// A public key object whose modulus or exponent is missing or empty exports nothing as
// success: NTE_BAD_PUBLIC_KEY, unless the key's certificate gives the key.
TEST_F(LyingModule, ExportNeedsBothModulusAndExponent) {
  const std::vector<uint8_t> der = ReadTestData("rsa2048_b.der");
  const std::vector<uint8_t> certificate =
      ReadTestData("rsa2048_b.crt.der");
  ASSERT_FALSE(der.empty());
  ASSERT_FALSE(certificate.empty());
  BYTE empty = 0;
  const struct {
    const char* name;
    CK_ATTRIBUTE change;
  } changes[] = {
      {"no-modulus", {CKA_MODULUS, nullptr, CK_UNAVAILABLE_INFORMATION}},
      {"no-exponent", {CKA_PUBLIC_EXPONENT, nullptr, CK_UNAVAILABLE_INFORMATION}},
      {"empty-modulus", {CKA_MODULUS, &empty, 0}},
      {"empty-exponent", {CKA_PUBLIC_EXPONENT, &empty, 0}},
  };
  for (const auto& change : changes) {
    for (bool withCertificate : {false, true}) {
      const std::string name = std::string(change.name) + (withCertificate ? "-c" : "");
      QZR_RSA_KEY_IMPORT import = {};
      import.key = der.data();
      import.keyLen = static_cast<CK_ULONG>(der.size());
      import.id = reinterpret_cast<const CK_BYTE*>(name.data());
      import.idLen = static_cast<CK_ULONG>(name.size());
      import.containerName = name.c_str();
      import.listed = CK_TRUE;
      import.sign = CK_TRUE;
      import.decrypt = CK_TRUE;
      import.withPublicKey = CK_TRUE;
      import.publicAttributes = &change.change;
      import.publicAttributeCount = 1;
      ASSERT_EQ(Control().ImportRsaKey(kSlot, &import, nullptr, nullptr), CKR_OK);
      if (withCertificate) {
        ASSERT_TRUE(world_.ImportCertificate(kSlot, name, name, certificate)) << world_.Error();
      }
    }
  }
  Start();
  for (const auto& change : changes) {
    for (bool withCertificate : {false, true}) {
      const std::string name = std::string(change.name) + (withCertificate ? "-c" : "");
      SCOPED_TRACE(name);
      NCRYPT_KEY_HANDLE key = 0;
      ASSERT_EQ(table_->OpenKey(provider_, &key, WideText(name).c_str(), 0, 0), ERROR_SUCCESS);
      DWORD size = 0x55;
      const SECURITY_STATUS status = table_->ExportKey(provider_, key, 0, QZR_W("RSAPUBLICBLOB"),
                                                       nullptr, nullptr, 0, &size, 0);
      if (withCertificate) {
        EXPECT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(size, kBlob2048);
      } else {
        EXPECT_EQ(status, NTE_BAD_PUBLIC_KEY);
      }
      table_->FreeKey(provider_, key);
    }
  }
}

// C_Sign and C_Decrypt answering CKR_OK with a length that does not fit what they were
// given: NTE_FAIL, and the caller's buffer holds nothing of it.
TEST_F(LyingModule, OutputLengthsBeyondTheRoomOrBesideTheKeySizeAreFailures) {
  const struct {
    const char* function;
    DWORD room;
    CK_ULONG reported;
  } lies[] = {
      {"C_Sign", kKeyBytes, kKeyBytes + 1},
      {"C_Sign", kKeyBytes, 0},
      {"C_Sign", kKeyBytes, kKeyBytes - 1},
      {"C_Sign", kKeyBytes + 64, kKeyBytes + 64},  // within the room, beside the key size
      {"C_Decrypt", kKeyBytes, kKeyBytes + 1},
      {"C_Decrypt", kKeyBytes + 44, kKeyBytes + 45},
  };
  Start();
  ASSERT_EQ(OpenKey(), ERROR_SUCCESS);
  std::vector<BYTE> blob;
  ASSERT_EQ(Export(&blob), ERROR_SUCCESS);
  // Raw RSA decrypts any value below the modulus, such as a signature of the key.
  std::vector<BYTE> signature;
  ASSERT_EQ(Sign(&signature), ERROR_SUCCESS);
  for (const auto& lie : lies) {
    SCOPED_TRACE(::testing::Message() << lie.function << " reports " << lie.reported
                                      << " for room " << lie.room);
    ASSERT_EQ(Control().ReportFalsely(lie.function, 1, 0, lie.reported), CKR_OK);
    std::vector<BYTE> output(lie.room, 0xA5);
    DWORD size = 0x55;
    SECURITY_STATUS status;
    if (std::strcmp(lie.function, "C_Sign") == 0) {
      BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
      BYTE hash[32] = {};
      status = table_->SignHash(provider_, key_, &padding, hash, sizeof hash, output.data(),
                                lie.room, &size, BCRYPT_PAD_PKCS1);
    } else {
      status = table_->Decrypt(provider_, key_, signature.data(), kKeyBytes, nullptr,
                               output.data(), lie.room, &size, NCRYPT_NO_PADDING_FLAG);
    }
    EXPECT_EQ(status, NTE_FAIL);
    EXPECT_EQ(std::count(output.begin(), output.end(), 0xA5), static_cast<long>(lie.room))
        << "bytes reached the caller";
    EXPECT_EQ(Control().GetPendingFailureCount(), 0u) << "the lie was never told";
  }
  // Nothing is left broken: the next signature is right.
  EXPECT_EQ(Sign(&signature), ERROR_SUCCESS);
  EXPECT_EQ(signature.size(), kKeyBytes);
}

// The plaintext length of a size query that no DWORD holds is no size.
TEST_F(LyingModule, ADecryptionSizeBeyondADwordIsAFailure) {
  if (sizeof(CK_ULONG) < 8) GTEST_SKIP() << "CK_ULONG is 32 bits on this target";
  Start();
  ASSERT_EQ(OpenKey(), ERROR_SUCCESS);
  std::vector<BYTE> signature;
  ASSERT_EQ(Sign(&signature), ERROR_SUCCESS);
  const unsigned long long lengths[] = {0x100000000ull, 0x100000010ull};
  for (unsigned long long length : lengths) {
    SCOPED_TRACE(length);
    ASSERT_EQ(Control().ReportFalsely("C_Decrypt", 1, 0, static_cast<CK_ULONG>(length)), CKR_OK);
    DWORD size = 0x55;
    EXPECT_EQ(table_->Decrypt(provider_, key_, signature.data(), kKeyBytes, nullptr, nullptr, 0,
                              &size, NCRYPT_NO_PADDING_FLAG),
              NTE_FAIL);
  }
}

// Answers that mean success only for a login or C_Initialize, and on 64-bit targets a
// value whose low 32 bits are CKR_OK, are failures of every other call: no signature, no
// plaintext and no key comes of them.
TEST_F(LyingModule, ResultsThatAreSuccessOnlyElsewhereAreFailures) {
  std::vector<CK_RV> results = {CKR_USER_ALREADY_LOGGED_IN, CKR_CRYPTOKI_ALREADY_INITIALIZED};
  if (sizeof(CK_RV) >= 8) results.push_back(static_cast<CK_RV>(0x100000000ull));
  const char* const functions[] = {"C_SignInit", "C_Sign", "C_DecryptInit", "C_Decrypt",
                                   "C_GenerateKeyPair"};
  Start();
  ASSERT_EQ(OpenKey(), ERROR_SUCCESS);
  std::vector<BYTE> signature;
  ASSERT_EQ(Sign(&signature), ERROR_SUCCESS);
  int created = 0;
  for (const char* function : functions) {
    for (CK_RV result : results) {
      SCOPED_TRACE(::testing::Message() << function << " answering 0x" << std::hex << result);
      ASSERT_EQ(Control().FailCall(function, 1, result), CKR_OK);
      SECURITY_STATUS status;
      if (std::strncmp(function, "C_Sign", 6) == 0) {
        std::vector<BYTE> output;
        status = Sign(&output);
      } else if (std::strncmp(function, "C_Decrypt", 9) == 0) {
        BYTE output[kKeyBytes];
        DWORD size = 0;
        status = table_->Decrypt(provider_, key_, signature.data(), kKeyBytes, nullptr, output,
                                 sizeof output, &size, NCRYPT_NO_PADDING_FLAG);
      } else {
        NCRYPT_KEY_HANDLE made = 0;
        const WString name = QZR_W("made") + WideText(std::to_string(++created));
        status = table_->CreatePersistedKey(provider_, &made, QZR_W("RSA"), name.c_str(), 0, 0);
        ASSERT_EQ(status, ERROR_SUCCESS);
        DWORD length = 1024;
        ASSERT_EQ(table_->SetKeyProperty(provider_, made, QZR_W("Length"),
                                         reinterpret_cast<PBYTE>(&length), sizeof length, 0),
                  ERROR_SUCCESS);
        status = table_->FinalizeKey(provider_, made, 0);
        table_->FreeKey(provider_, made);
      }
      EXPECT_NE(status, ERROR_SUCCESS);
      EXPECT_TRUE(IsDocumentedKeyStorageStatus(status)) << std::hex << status;
      EXPECT_EQ(Control().GetPendingFailureCount(), 0u) << "the answer was never given";
      Control().ClearFailures();
    }
  }
  EXPECT_EQ(Sign(&signature), ERROR_SUCCESS);
  EXPECT_EQ(signature.size(), kKeyBytes);
}

// A PIN dialog that answers every prompt with the same wrong PIN, on a token that does
// not lock for a long while: one login ends after a bounded run of rejections with the
// PIN's status, and the next operation asks again.
class TypedPinModule : public LyingModule {
 protected:
  bool PinPad() const override { return false; }
};

TEST_F(TypedPinModule, ALoginEndsAfterARunOfRejectedPins) {
  SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  for (int i = 0; i < 40; ++i) ASSERT_EQ(world_.Dialog().QueuePin("9999"), 0u);
  Start();
  ASSERT_EQ(OpenKey(), ERROR_SUCCESS);
  for (int operation = 0; operation < 2; ++operation) {
    SCOPED_TRACE(operation);
    Control().ClearLog();
    std::vector<BYTE> signature;
    EXPECT_EQ(Sign(&signature), SCARD_W_WRONG_CHV);
    size_t logins = 0;
    for (const QZR_LOG_ENTRY& entry : world_.Log()) {
      logins += std::strcmp(entry.function, "C_Login") == 0 ? 1 : 0;
    }
    EXPECT_EQ(logins, 10u);
  }
}

}  // namespace
