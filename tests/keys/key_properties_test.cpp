/*
 * Reads and sets key properties through the provider's function table and compares statuses, sizes
 * and bytes. SetUp puts two keys on slot 1 and opens one of them; NewKey adds a handle whose key
 * has not been made on a token. An opened key takes its length, usage, algorithm and certificate
 * from its token at the time of the call, while an unmade key answers from what its handle holds.
 * The later tests store certificates, make module calls fail and remove the token, the last one
 * from a second thread's point of view.
 */
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "cryptoki/cryptoki_library.h"
#include "cryptoki/cryptoki_token.h"
#include "keys/ksp_key.h"
#include "soft_token_fixture.h"

namespace {

// Error codes such as 0x80100069 have the top bit set. As unsigned words they compare equal to
// such constants and print as plain hex.
uint32_t Word(SECURITY_STATUS status) { return static_cast<uint32_t>(status); }

constexpr uint32_t kRemovedCard = 0x80100069;  // SCARD_W_REMOVED_CARD

class KeyPropertiesTest : public SoftTokenTest {
 protected:
  // Makes "key", which can sign and decrypt, and "ab", which can only sign. Keys and mechanism
  // limits are set before the restart, because the provider would otherwise go on with what it had
  // read earlier.
  void SetUp() override {
    SoftTokenTest::SetUp();
    AddToken(1);
    KeyImport keyImport;
    keyImport.id = "key id";
    ImportKey(1, keyImport);
    KeyImport signOnly;
    signOnly.id = "sign id";
    signOnly.containerName = "ab";
    signOnly.decrypt = false;
    ImportKey(1, signOnly);
    // What a token of the product allows for the keys it makes.
    CK_MECHANISM_INFO rsa = {1024, 2048, CKF_SIGN | CKF_DECRYPT | CKF_ENCRYPT | CKF_VERIFY};
    ASSERT_EQ(Control().SetMechanism(1, CKM_RSA_PKCS, &rsa), CKR_OK);
    RestartProvider();
    ASSERT_EQ(OpenKey(QZR_W("key"), &key_), ERROR_SUCCESS);
  }

  // Frees whichever handles are still set before the base class takes the fixture down. A test
  // that frees key_ itself has to reopen it or set it to 0, or the stale value would be freed
  // again here.
  void TearDown() override {
    for (NCRYPT_KEY_HANDLE key : {key_, newKey_}) {
      if (key) FreeKey(key);
    }
    SoftTokenTest::TearDown();
  }

  // Offers a buffer of 64 bytes, so a longer value would fail as too small. Both outputs are
  // filled with marker values first: an expected size of 0 must really have been written. On
  // success the buffer is cut to the reported size, which lets callers compare whole vectors;
  // after an error it keeps its 64 bytes.
  SECURITY_STATUS Get(NCRYPT_KEY_HANDLE key, const WString& name, std::vector<uint8_t>* value,
                      DWORD* size) {
    value->assign(64, 0xEE);
    *size = 0xFFFF;
    const SECURITY_STATUS status =
        Table()->GetKeyProperty(Provider(), key, name.c_str(), value->data(),
                                static_cast<DWORD>(value->size()), size, 0);
    if (status == ERROR_SUCCESS) value->resize(*size);
    return status;
  }

  DWORD GetDword(NCRYPT_KEY_HANDLE key, const WString& name) {
    DWORD value = 0xEEEEEEEE;
    EXPECT_EQ(GetDwordProperty(key, name, &value), ERROR_SUCCESS);
    return value;
  }

  SECURITY_STATUS Set(NCRYPT_KEY_HANDLE key, const WString& name, const void* input,
                      DWORD size, DWORD flags = 0) {
    return Table()->SetKeyProperty(Provider(), key, name.c_str(),
                                   reinterpret_cast<PBYTE>(const_cast<void*>(input)), size, flags);
  }

  SECURITY_STATUS SetDword(NCRYPT_KEY_HANDLE key, const WString& name, DWORD value) {
    return Set(key, name, &value, sizeof value);
  }

  // The handle goes into newKey_, where TearDown finds it. There is room for one, so a second call
  // in the same test would lose the first handle.
  NCRYPT_KEY_HANDLE NewKey() {
    EXPECT_EQ(Table()->CreatePersistedKey(Provider(), &newKey_, QZR_W("RSA"), QZR_W("new key"),
                                          0, 0),
              ERROR_SUCCESS);
    return newKey_;
  }

  // Certificates stored on the token under a CKA_ID, read on a session of the test's.
  std::vector<std::string> Certificates(const std::string& id) {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(Module()->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                             {CKA_ID, const_cast<char*>(id.data()), static_cast<CK_ULONG>(id.size())}};
    EXPECT_EQ(Module()->C_FindObjectsInit(session, search, 2), CKR_OK);
    // At most 8 handles are fetched, enough for tests that expect one certificate or none.
    CK_OBJECT_HANDLE found[8];
    CK_ULONG count = 0;
    EXPECT_EQ(Module()->C_FindObjects(session, found, 8, &count), CKR_OK);
    Module()->C_FindObjectsFinal(session);
    std::vector<std::string> values;
    for (CK_ULONG i = 0; i < count; ++i) {
      // The first call, with a null pValue, learns the length; the second one fills the string.
      CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
      EXPECT_EQ(Module()->C_GetAttributeValue(session, found[i], &value, 1), CKR_OK);
      std::string bytes(value.ulValueLen, '\0');
      value.pValue = &bytes[0];
      EXPECT_EQ(Module()->C_GetAttributeValue(session, found[i], &value, 1), CKR_OK);
      values.push_back(bytes);
    }
    Module()->C_CloseSession(session);
    return values;
  }

  NCRYPT_KEY_HANDLE key_ = 0;
  NCRYPT_KEY_HANDLE newKey_ = 0;
};

// Counts the terminating zero, as string properties do: "ab" gives (2 + 1) * 2 = 6 bytes.
std::vector<uint8_t> WideBytes(const WCHAR* text) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  return std::vector<uint8_t>(bytes, bytes + (QzrWideLength(text) + 1) * sizeof(WCHAR));
}

std::vector<uint8_t> DwordBytes(DWORD value) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(bytes, bytes + sizeof value);
}

// The arguments go into the structure by position: minimum, maximum, increment, default.
std::vector<uint8_t> LengthsBytes(DWORD min, DWORD max, DWORD increment, DWORD standard) {
  NCRYPT_SUPPORTED_LENGTHS lengths = {min, max, increment, standard};
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&lengths);
  return std::vector<uint8_t>(bytes, bytes + sizeof lengths);
}

TEST_F(KeyPropertiesTest, EveryPropertyHasItsSizeAndValue) {
  NCRYPT_UI_POLICY policy = {};
  policy.dwVersion = 1;
  // An untouched key is expected to answer a policy of version 1 with everything else zero,
  // compared byte for byte.
  const uint8_t* policyBytes = reinterpret_cast<const uint8_t*>(&policy);
  const struct {
    const WCHAR* name;
    std::vector<uint8_t> value;
  } cases[] = {
      {QZR_W("Algorithm Name"), WideBytes(QZR_W("RSA"))},
      {QZR_W("Algorithm Group"), WideBytes(QZR_W("RSA"))},
      {QZR_W("Block Length"), DwordBytes(2048)},
      {QZR_W("Export Policy"), DwordBytes(0)},
      {QZR_W("Key Usage"), DwordBytes(NCRYPT_ALLOW_SIGNING_FLAG | NCRYPT_ALLOW_DECRYPT_FLAG)},
      {QZR_W("Key Type"), DwordBytes(0)},
      {QZR_W("Length"), DwordBytes(2048)},
      {QZR_W("Lengths"), LengthsBytes(1024, 2048, 1024, 2048)},
      {QZR_W("Name"), WideBytes(QZR_W("key"))},
      {QZR_W("Unique Name"), WideBytes(QZR_W("key"))},
      {QZR_W("UI Policy"), std::vector<uint8_t>(policyBytes, policyBytes + sizeof policy)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(WString(c.name).size()));
    const DWORD expectedSize = static_cast<DWORD>(c.value.size());
    std::vector<uint8_t> value;
    DWORD size = 0;
    ASSERT_EQ(Get(key_, c.name, &value, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, expectedSize);
    EXPECT_EQ(value, c.value);
    // A size query, and an output one byte short.
    size = 0;
    EXPECT_EQ(Table()->GetKeyProperty(Provider(), key_, c.name, nullptr, 0, &size, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(size, expectedSize);
    // The short buffer must stay as it was, with no partial value in it, while the size still
    // tells how much is needed.
    std::vector<uint8_t> shortOutput(expectedSize - 1, 0xEE);
    size = 0;
    EXPECT_EQ(Table()->GetKeyProperty(Provider(), key_, c.name, shortOutput.data(),
                                      expectedSize - 1, &size, 0),
              NTE_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, expectedSize);
    EXPECT_EQ(shortOutput, std::vector<uint8_t>(expectedSize - 1, 0xEE));
  }
}

TEST_F(KeyPropertiesTest, NamesOutsideTheTableAreNotSupported) {
  std::vector<uint8_t> value;
  DWORD size = 0;
  // Lookup is exact: case, a trailing blank and the empty name all miss. "HWND Handle" can be set
  // but not read, so it misses here as well.
  for (const WCHAR* name : {QZR_W("name"), QZR_W("Lengths "), QZR_W(""), QZR_W("HWND Handle"),
                            QZR_W("smartcardreader")}) {
    EXPECT_EQ(Get(key_, name, &value, &size), NTE_NOT_SUPPORTED);
    // Get had preset the size to 0xFFFF, so the provider itself reset it.
    EXPECT_EQ(size, 0u);
  }
  // 64 characters are still looked up and found unknown; with 65 the name itself is an invalid
  // parameter.
  EXPECT_EQ(Get(key_, WString(64, 'x'), &value, &size), NTE_NOT_SUPPORTED);
  EXPECT_EQ(Get(key_, WString(65, 'x'), &value, &size), NTE_INVALID_PARAMETER);
}

TEST_F(KeyPropertiesTest, TheNameIsTheHandlesAndUsageFollowsThePrivateKey) {
  NCRYPT_KEY_HANDLE signOnly = 0;
  ASSERT_EQ(OpenKey(QZR_W("ab"), &signOnly), ERROR_SUCCESS);
  std::vector<uint8_t> value;
  DWORD size = 0;
  ASSERT_EQ(Get(signOnly, QZR_W("Name"), &value, &size), ERROR_SUCCESS);
  // Two letters and the terminating zero, 2 bytes each.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(value, WideBytes(QZR_W("ab")));
  ASSERT_EQ(Get(signOnly, QZR_W("Unique Name"), &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, WideBytes(QZR_W("ab")));
  EXPECT_EQ(GetDword(signOnly, QZR_W("Key Usage")), static_cast<DWORD>(NCRYPT_ALLOW_SIGNING_FLAG));
  EXPECT_EQ(FreeKey(signOnly), ERROR_SUCCESS);
}

TEST_F(KeyPropertiesTest, LengthsComeFromTheTokenOnceTheKeyIsOnIt) {
  std::vector<uint8_t> value;
  DWORD size = 0;
  CK_MECHANISM_INFO wide = {512, 4096, CKF_SIGN | CKF_DECRYPT};
  ASSERT_EQ(Control().SetMechanism(1, CKM_RSA_PKCS, &wide), CKR_OK);
  // The token object keeps the limits it has read, so a change in the module counts only after
  // they are loaded again.
  ASSERT_EQ(CCryptokiLibrary::Instance()->FindToken(1)->LoadMechanisms(), CKR_OK);
  ASSERT_EQ(Get(key_, QZR_W("Lengths"), &value, &size), ERROR_SUCCESS);
  // The increment follows the token's minimum, here 512, while the default stays at 2048.
  EXPECT_EQ(value, LengthsBytes(512, 4096, 512, 2048));

  ASSERT_EQ(Control().SetMechanism(1, CKM_RSA_PKCS, nullptr), CKR_OK);
  ASSERT_EQ(CCryptokiLibrary::Instance()->FindToken(1)->LoadMechanisms(), CKR_OK);
  ASSERT_EQ(Get(key_, QZR_W("Lengths"), &value, &size), ERROR_SUCCESS);
  // Without information on the mechanism the range is all zeros, yet the property is answered and
  // keeps its default.
  EXPECT_EQ(value, LengthsBytes(0, 0, 0, 2048));

  // A key not made yet answers the defaults, whatever the tokens say.
  ASSERT_EQ(Get(NewKey(), QZR_W("Lengths"), &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, LengthsBytes(1024, 2048, 1024, 2048));
}

TEST_F(KeyPropertiesTest, AKeyNotMadeYetAnswersFromItsHandle) {
  const NCRYPT_KEY_HANDLE key = NewKey();
  std::vector<uint8_t> value;
  DWORD size = 0;
  ASSERT_EQ(Get(key, QZR_W("Algorithm Name"), &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, WideBytes(QZR_W("RSA")));
  ASSERT_EQ(Get(key, QZR_W("Algorithm Group"), &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, WideBytes(QZR_W("RSA")));
  EXPECT_EQ(GetDword(key, QZR_W("Length")), 2048u);
  EXPECT_EQ(GetDword(key, QZR_W("Block Length")), 2048u);
  // Usage starts at 0 and stays so until it is set; the length already has its default of 2048.
  EXPECT_EQ(GetDword(key, QZR_W("Key Usage")), 0u);
  ASSERT_EQ(Get(key, QZR_W("Name"), &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, WideBytes(QZR_W("new key")));
  EXPECT_EQ(SetDword(key, QZR_W("Length"), 1024), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(key, QZR_W("Key Usage"), NCRYPT_ALLOW_ALL_USAGES), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(key, QZR_W("Length")), 1024u);
  // The block length was never set itself; it follows the new length.
  EXPECT_EQ(GetDword(key, QZR_W("Block Length")), 1024u);
  // Of all the usage bits asked for, signing (2) and decryption (1) are kept, which makes 3.
  EXPECT_EQ(GetDword(key, QZR_W("Key Usage")), 3u);
  const char certificate[] = "certificate";
  // A certificate is stored under the identifier of a key on a token, and this key has none yet.
  EXPECT_EQ(Set(key, QZR_W("SmartCardKeyCertificate"), certificate, sizeof certificate),
            NTE_BAD_KEYSET);
}

// Smart-card logon clients show the reader of each key: the slot of its token.
TEST_F(KeyPropertiesTest, SmartCardReaderIsTheSlotDescriptionOfTheKeysToken) {
  // The description is padded with blanks at the end and holds a two-byte UTF-8 character, to test
  // both the trimming and the conversion.
  ASSERT_EQ(Control().AddSlot(2, "Reader \xC3\xA9 two            "), CKR_OK);
  InitToken(2);
  KeyImport second;
  second.containerName = "on two";
  second.id = "two";
  ImportKey(2, second);
  RestartProvider();
  // This handle was opened before the restart, so it is replaced by a fresh one.
  FreeKey(key_);
  ASSERT_EQ(OpenKey(QZR_W("key"), &key_), ERROR_SUCCESS);
  NCRYPT_KEY_HANDLE onTwo = 0;
  ASSERT_EQ(OpenKey(QZR_W("on two"), &onTwo), ERROR_SUCCESS);
  std::vector<uint8_t> value;
  DWORD size = 0;
  ASSERT_EQ(Get(key_, QZR_W("SmartCardReader"), &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, WideBytes(QZR_W("test reader")));
  // UTF-8 of the module made UTF-16, the blanks it pads with left out.
  ASSERT_EQ(Get(onTwo, QZR_W("SmartCardReader"), &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, WideBytes(QZR_W("Reader \u00E9 two")));

  // The size protocol: a size query, then one byte too little.
  DWORD needed = 0;
  ASSERT_EQ(Table()->GetKeyProperty(Provider(), onTwo, QZR_W("SmartCardReader"), nullptr, 0,
                                    &needed, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(needed, 26u);
  BYTE small[25];
  EXPECT_EQ(Table()->GetKeyProperty(Provider(), onTwo, QZR_W("SmartCardReader"), small,
                                    sizeof small, &size, 0),
            NTE_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 26u);
  EXPECT_EQ(Get(NewKey(), QZR_W("SmartCardReader"), &value, &size), NTE_BAD_KEYSET)
      << "a key not made yet has no token";
  EXPECT_EQ(FreeKey(onTwo), ERROR_SUCCESS);
}

// Decryption (1) and key agreement (4) are accepted together or not at all. So 7 passes and reads
// back as 3, and 5 reads back as 1, while 3, 1 and 4 are refused. Bits the key does not keep are
// dropped: 0x10 with signing reads back as 2.
TEST_F(KeyPropertiesTest, KeyUsageAllowsDecryptionOnlyWithKeyAgreement) {
  const NCRYPT_KEY_HANDLE key = NewKey();
  const struct {
    DWORD value;
    SECURITY_STATUS status;
    DWORD usage;  // as read back afterwards
  } cases[] = {
      {2, ERROR_SUCCESS, 2},
      {7, ERROR_SUCCESS, 3},
      {3, NTE_NOT_SUPPORTED, 3},
      {5, ERROR_SUCCESS, 1},
      {1, NTE_NOT_SUPPORTED, 1},
      {4, NTE_NOT_SUPPORTED, 1},
      {0, ERROR_SUCCESS, 0},
      {NCRYPT_ALLOW_ALL_USAGES, ERROR_SUCCESS, 3},
      {0x10 | NCRYPT_ALLOW_SIGNING_FLAG, ERROR_SUCCESS, 2},
  };
  const CKspKey& object = *reinterpret_cast<const CKspKey*>(key);
  // The rows run in order on one handle, because a refused value must leave the previous one in
  // place: 4 is refused and the usage still reads 1 from the row with 5. Reordering the rows
  // changes the expected usages.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(SetDword(key, QZR_W("Key Usage"), c.value), c.status);
    EXPECT_EQ(GetDword(key, QZR_W("Key Usage")), c.usage);
    EXPECT_EQ(object.GetAllowSigning(), (c.usage & NCRYPT_ALLOW_SIGNING_FLAG) != 0);
    EXPECT_EQ(object.GetAllowDecryption(), (c.usage & NCRYPT_ALLOW_DECRYPT_FLAG) != 0);
  }
}

TEST_F(KeyPropertiesTest, SetPropertiesCheckTheirInput) {
  NCRYPT_UI_POLICY policy = {};
  policy.dwVersion = 1;
  NCRYPT_UI_POLICY version2 = policy;
  version2.dwVersion = 2;
  NCRYPT_UI_POLICY flagged = policy;
  flagged.dwFlags = 0x2;
  const DWORD zero = 0, one = 1;
  // An invented window value. It is stored and compared, so no real window is needed.
  const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  const char anything[] = "context";
  // The sizes are checked exactly, one byte too many or too few being an error, except for "Use
  // Context", which takes any of the sizes tried, even 0. A policy has two kinds of refusal:
  // version 2 is bad data, whereas a flag is not supported. "Name" can be read but not set.
  const struct {
    const WCHAR* name;
    const void* input;
    DWORD size;
    SECURITY_STATUS status;
  } cases[] = {
      {QZR_W("Length"), &one, 2, NTE_BAD_LEN},
      {QZR_W("Length"), &one, 4, ERROR_SUCCESS},
      {QZR_W("Key Usage"), &one, 8, NTE_BAD_LEN},
      {QZR_W("UI Policy"), &policy, sizeof policy, ERROR_SUCCESS},
      {QZR_W("UI Policy"), &version2, sizeof version2, NTE_BAD_DATA},
      {QZR_W("UI Policy"), &flagged, sizeof flagged, NTE_NOT_SUPPORTED},
      {QZR_W("UI Policy"), &policy, sizeof policy - 1, NTE_BAD_LEN},
      {QZR_W("Export Policy"), &zero, 4, ERROR_SUCCESS},
      {QZR_W("Export Policy"), &one, 4, NTE_NOT_SUPPORTED},
      {QZR_W("Export Policy"), &zero, 2, NTE_BAD_LEN},
      {QZR_W("Use Context"), anything, sizeof anything, ERROR_SUCCESS},
      {QZR_W("Use Context"), anything, 0, ERROR_SUCCESS},
      {QZR_W("HWND Handle"), &window, sizeof window, ERROR_SUCCESS},
      {QZR_W("HWND Handle"), &window, sizeof window + 1, NTE_BAD_LEN},
      {QZR_W("Name"), anything, sizeof anything, NTE_NOT_SUPPORTED},
      {QZR_W("length"), &one, 4, NTE_NOT_SUPPORTED},
  };
  // The whole table runs with and without the persist flag, which must make no difference to any
  // status.
  for (DWORD flags : std::initializer_list<DWORD>{0, NCRYPT_PERSIST_FLAG}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.size << " bytes, flags " << flags);
      EXPECT_EQ(Set(key_, c.name, c.input, c.size, flags), c.status);
    }
  }
  EXPECT_EQ(reinterpret_cast<const CKspKey*>(key_)->GetWindow(), window);
  // Stored on an opened key too, where it changes nothing the key answers.
  EXPECT_EQ(reinterpret_cast<const CKspKey*>(key_)->GetKeyLength(), 1u);
  EXPECT_EQ(GetDword(key_, QZR_W("Length")), 2048u);
}

TEST_F(KeyPropertiesTest, ACertificateIsStoredOncePerKeyIdentifier) {
  const std::string first = "first certificate";
  const std::string second = "second, different certificate";
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  EXPECT_EQ(Set(key_, QZR_W("SmartCardKeyCertificate"), first.data(),
                static_cast<DWORD>(first.size())),
            ERROR_SUCCESS);
  // The second store reports success although nothing is written, so a caller may store again
  // without an error, but cannot replace the certificate this way.
  EXPECT_EQ(Set(key_, QZR_W("SmartCardKeyCertificate"), second.data(),
                static_cast<DWORD>(second.size())),
            ERROR_SUCCESS);
  EXPECT_EQ(Certificates("key id"), std::vector<std::string>{first});
  // Storing works without a login, which fits the CKA_PRIVATE value of false checked below.
  EXPECT_EQ(CountCalls("C_Login"), 0u);

  const std::vector<QZR_LOG_ENTRY> created = Calls("C_CreateObject");
  ASSERT_EQ(created.size(), 1u);
  const QZR_LOG_ENTRY& create = created[0];
  ASSERT_EQ(create.attributeCount, 6u);
  const CK_ATTRIBUTE_TYPE order[] = {CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_TOKEN,
                                     CKA_ID,    CKA_PRIVATE,          CKA_VALUE};
  // The order of the template is compared as well, so adding or moving an attribute in the
  // provider breaks this test.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(create.attributes[i].type, order[i]);
  std::string value;
  ASSERT_TRUE(FindLoggedAttribute(create, CKA_ID, &value));
  EXPECT_EQ(value, "key id");
  ASSERT_TRUE(FindLoggedAttribute(create, CKA_PRIVATE, &value));
  // CK_FALSE is a single zero byte.
  EXPECT_EQ(value, std::string(1, '\0'));
  ASSERT_TRUE(FindLoggedAttribute(create, CKA_VALUE, &value));
  EXPECT_EQ(value, first);
  // Each search that was started was ended.
  EXPECT_EQ(CountCalls("C_FindObjectsInit"), CountCalls("C_FindObjectsFinal"));
}

// Read from the token at each call: what another program stored is seen at once.
TEST_F(KeyPropertiesTest, TheCertificateIsReadBackAsTheTokenHoldsIt) {
  std::vector<uint8_t> value;
  DWORD size = 0;
  // A key on a token without a certificate is "not found", which differs from the "bad keyset"
  // answered at the end for a key that is on no token.
  EXPECT_EQ(Get(key_, QZR_W("SmartCardKeyCertificate"), &value, &size), NTE_NOT_FOUND);
  EXPECT_EQ(size, 0u);
  const std::string first = "first certificate";
  ASSERT_EQ(Set(key_, QZR_W("SmartCardKeyCertificate"), first.data(), static_cast<DWORD>(first.size())),
            ERROR_SUCCESS);
  const std::string second = "second certificate, longer";
  ASSERT_EQ(Set(key_, QZR_W("SmartCardKeyCertificate"), second.data(), static_cast<DWORD>(second.size())),
            ERROR_SUCCESS);
  ASSERT_EQ(Get(key_, QZR_W("SmartCardKeyCertificate"), &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(value.begin(), value.end()), first) << "the token keeps the first";

  NCRYPT_KEY_HANDLE signOnly = 0;
  ASSERT_EQ(OpenKey(QZR_W("ab"), &signOnly), ERROR_SUCCESS);
  // Imported straight into the module after the handle was opened, with no restart in between, and
  // the next read must return it.
  ImportCertificate(1, "sign id", "ab", "stored elsewhere");
  ASSERT_EQ(Get(signOnly, QZR_W("SmartCardKeyCertificate"), &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(value.begin(), value.end()), "stored elsewhere");
  EXPECT_EQ(FreeKey(signOnly), ERROR_SUCCESS);
  EXPECT_EQ(Get(NewKey(), QZR_W("SmartCardKeyCertificate"), &value, &size), NTE_BAD_KEYSET);
}

TEST_F(KeyPropertiesTest, AKeyKeepsItsNameOnceItsCertificateIsStored) {
  // Names come from the certificate first, so the certificate must carry the key's name:
  // the token gives it the name of the private key it belongs to.
  const std::string certificate = "certificate";
  ASSERT_EQ(Set(key_, QZR_W("SmartCardKeyCertificate"), certificate.data(),
                static_cast<DWORD>(certificate.size())),
            ERROR_SUCCESS);
  ASSERT_EQ(FreeKey(key_), ERROR_SUCCESS);
  // Cleared so that TearDown does not free the old value if the open below fails.
  key_ = 0;
  RestartProvider();
  EXPECT_EQ(OpenKey(QZR_W("key"), &key_), ERROR_SUCCESS);
}

TEST_F(KeyPropertiesTest, ATokenFailureWhileStoringIsTranslated) {
  // Storing first searches for an existing certificate and then creates one. The failure of the
  // search stops the first attempt, and an invalid session is reported as a removed card.
  ASSERT_EQ(Control().FailCall("C_FindObjectsInit", 1, CKR_SESSION_HANDLE_INVALID), CKR_OK);
  const char certificate[] = "certificate";
  EXPECT_EQ(Word(Set(key_, QZR_W("SmartCardKeyCertificate"), certificate, sizeof certificate)),
            kRemovedCard);
  // The injected failure above was used up by one call, so this attempt gets past its search and
  // fails at the creation.
  ASSERT_EQ(Control().FailCall("C_CreateObject", 1, CKR_DEVICE_MEMORY), CKR_OK);
  EXPECT_EQ(Word(Set(key_, QZR_W("SmartCardKeyCertificate"), certificate, sizeof certificate)),
            0x80090023u);  // NTE_TOKEN_KEYSET_STORAGE_FULL
  // Neither failed attempt may leave a certificate behind.
  EXPECT_TRUE(Certificates("key id").empty());
}

TEST_F(KeyPropertiesTest, AKeyWhoseTokenIsGoneIsNoKeyset) {
  ASSERT_EQ(Control().RemoveToken(1), CKR_OK);
  // The provider learns of the removal on its own, some time after the call, so the test waits
  // until the token has left the list.
  ASSERT_TRUE(WaitUntil([] { return CCryptokiLibrary::Instance()->ListTokens(true).empty(); }));
  std::vector<uint8_t> value;
  DWORD size = 0;
  // These properties need the key pair on the token, so they fail once it is gone, even those that
  // would read the same for every RSA key here.
  for (const WCHAR* name : {QZR_W("Algorithm Name"), QZR_W("Algorithm Group"),
                            QZR_W("Block Length"), QZR_W("Key Usage"), QZR_W("Length")}) {
    EXPECT_EQ(Get(key_, name, &value, &size), NTE_BAD_KEYSET);
  }
  const char certificate[] = "certificate";
  EXPECT_EQ(Set(key_, QZR_W("SmartCardKeyCertificate"), certificate, sizeof certificate),
            NTE_BAD_KEYSET);
  // What the handle itself knows still answers.
  ASSERT_EQ(Get(key_, QZR_W("Name"), &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(key_, QZR_W("Export Policy")), 0u);
  // The handle outlives the removal and finds its key again once the token is back.
  ASSERT_EQ(Control().InsertToken(1), CKR_OK);
  ASSERT_TRUE(WaitUntil([] { return !CCryptokiLibrary::Instance()->ListTokens(true).empty(); }));
  // The token may be listed before its key can be used again, so the property itself is polled
  // until it reads 2048.
  ASSERT_TRUE(WaitUntil([this] {
    DWORD length = 0;
    return GetDwordProperty(key_, QZR_W("Length"), &length) == ERROR_SUCCESS && length == 2048;
  }));
}

// Client threads read and set properties while another takes the token out and puts it
// back and forces refreshes: every call ends with one of a few defined statuses.
TEST_F(KeyPropertiesTest, OperationsRacingATokenRemovalEndWithADefinedStatus) {
  // A certificate with the key's name is there already, so that storing one again
  // changes nothing on the token.
  ImportCertificate(1, "key id", "key");
  std::atomic<bool> done{false};
  // Filled by the client thread alone and read after the join, so it needs no lock; done is shared
  // while both threads run and is therefore atomic.
  std::set<uint32_t> seen;
  std::thread client([&] {
    const char certificate[] = "certificate";
    // 300 rounds of four calls give 1200 chances to meet a removal.
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> value;
      DWORD size = 0;
      seen.insert(Word(Get(key_, QZR_W("Length"), &value, &size)));
      seen.insert(Word(Get(key_, QZR_W("Key Usage"), &value, &size)));
      seen.insert(Word(Get(key_, QZR_W("Algorithm Name"), &value, &size)));
      seen.insert(Word(Set(key_, QZR_W("SmartCardKeyCertificate"), certificate,
                           sizeof certificate)));
    }
    done = true;
  });
  // Out and in again for as long as the client works. Each refresh here is the one the
  // monitor makes for a slot event, and the lookup of a missing name rebuilds the list
  // once more: the key pairs and the session go and come under the client's feet.
  CCryptokiLibrary* library = CCryptokiLibrary::Instance();
  int rounds = 0;
  while (!done) {
    NCRYPT_KEY_HANDLE missing = 0;
    EXPECT_EQ(Control().RemoveToken(1), CKR_OK);
    // Refreshing directly after each change, instead of waiting for the monitor, makes the list
    // follow every removal and insertion at once and keeps the rounds short.
    EXPECT_EQ(library->RefreshToken(1, false), CKR_OK);
    EXPECT_EQ(Control().InsertToken(1), CKR_OK);
    EXPECT_EQ(library->RefreshToken(1, false), CKR_OK);
    // The token is in again at this point, so the miss leads to a real refresh while the client is
    // using the key.
    EXPECT_EQ(OpenKey(QZR_W("missing"), &missing), NTE_BAD_KEYSET);
    ++rounds;
  }
  client.join();
  // Were the client finished before the first round, nothing would have raced and the statuses
  // would prove nothing.
  EXPECT_GT(rounds, 0);
  // Done, no key pair any more, or the card gone under the token call.
  const std::set<uint32_t> defined = {0, Word(NTE_BAD_KEYSET), kRemovedCard};
  for (uint32_t status : seen) {
    EXPECT_EQ(defined.count(status), 1u) << std::hex << "status 0x" << status;
  }
  // Back in, the handle works again.
  ASSERT_TRUE(WaitUntil([this] {
    DWORD length = 0;
    return GetDwordProperty(key_, QZR_W("Length"), &length) == ERROR_SUCCESS && length == 2048;
  }));
}

}  // namespace
