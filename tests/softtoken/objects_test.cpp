// Objects as the provider sees them: its key search in a public session, attribute
// reads, certificate creation, and what stays closed.
#include <cstring>

#include "tests/softtoken/token_fixture.h"

namespace qzr::softtoken::testing {
namespace {

// Calls the module's PKCS #11 functions directly and compares handles, attribute bytes and return
// codes with what a client should get. The tests build on the fixture's key pair key_, whose ID is
// "key-a", and on session_, which stays without a login until a test calls Login. Objects come in
// by two routes: C_CreateObject, which enforces the session and template rules, and control(),
// which plants an object past them. Find and ReadAttribute then show what the session sees.
constexpr CK_SLOT_ID kSlot = 4;

class ObjectsTest : public KeySessionTest {
 protected:
  ObjectsTest() : KeySessionTest(kSlot) {}
};

// The second private key is what makes this search selective: with key_ alone in the slot, a
// module that ignored CKA_LISTED_KEY would pass too.
TEST_F(ObjectsTest, ProviderKeySearchFindsListedPrivateKeysBeforeLogin) {
  ImportedKey unlisted;
  {
    RsaKeyImport import;
    import.file = "rsa2048_b";
    import.id.clear();
    import.containerName = nullptr;
    import.listed = false;
    import.decrypt = false;
    import.withPublicKey = false;
    // Has to stop the test on failure, as the search below would also return just key_ if the
    // unlisted key had never been imported.
    ASSERT_EQ(ImportTestRsaKey(*control(), kSlot, import, &unlisted.privateKey, nullptr), CKR_OK);
  }
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  CK_BBOOL yes = CK_TRUE;
  std::vector<CK_OBJECT_HANDLE> found =
      Find(session_, {{CKA_CLASS, &privateClass, sizeof(privateClass)},
                      {CKA_PRIVATE, &yes, 1},
                      {CKA_LISTED_KEY, &yes, 1}});
  // Comparing whole vectors checks the number of results along with the handle, so an extra key
  // fails as surely as a missing one.
  EXPECT_EQ(found, std::vector<CK_OBJECT_HANDLE>{key_.privateKey});

  // Their public attributes read without a login; the secret ones never.
  EXPECT_EQ(ReadAttribute(session_, key_.privateKey, CKA_ID), ToBytes("key-a"));
  EXPECT_EQ(ReadAttribute(session_, key_.privateKey, CKA_CONTAINER_NAME), ToBytes("key-a"));
  EXPECT_EQ(ReadAttribute(session_, key_.privateKey, CKA_SIGN), Bytes{CK_TRUE});
  // 256 bytes are the 2048 bits of the modulus, with no leading zero byte.
  EXPECT_EQ(ReadAttribute(session_, key_.privateKey, CKA_MODULUS).size(), 256u);
  // Logged in before the secret parts are asked for, so that the refusals below cannot be put down
  // to a missing login.
  Login(session_);
  for (CK_ATTRIBUTE_TYPE secret : {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                                   CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
    SCOPED_TRACE(secret);
    // A null pValue asks for the length alone, and even that is withheld. The length starts at 0,
    // so the value expected below must have been written by the call.
    CK_ATTRIBUTE attribute = {secret, nullptr, 0};
    EXPECT_EQ(p11()->C_GetAttributeValue(session_, key_.privateKey, &attribute, 1),
              CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(attribute.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  }
}

// A caller first passes a null pValue to learn a length, then a buffer of that size. The first
// call here mixes a good read, a length query, an unknown type, a short buffer and a sensitive
// attribute, to show that one bad entry does not stop the others.
TEST_F(ObjectsTest, AttributeReadsFollowTheTwoCallPattern) {
  // CKK_RSA is 0, so a variable starting at zero would pass even if the module never wrote to it.
  CK_KEY_TYPE type = 99;
  CK_BYTE id[16];
  CK_BYTE small[2];
  CK_ATTRIBUTE attributes[] = {
      {CKA_KEY_TYPE, &type, sizeof(type)},
      {CKA_ID, nullptr, 0},
      {CKA_LABEL + 0x7000, nullptr, 0},
      {CKA_MODULUS, small, sizeof(small)},
      {CKA_PRIVATE_EXPONENT, nullptr, 0},
  };
  CK_RV rv = p11()->C_GetAttributeValue(session_, key_.privateKey, attributes, 5);
  // Three entries fail for three different reasons, and the standard lets the module return the
  // code of any of them.
  EXPECT_TRUE(rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_BUFFER_TOO_SMALL ||
              rv == CKR_ATTRIBUTE_SENSITIVE)
      << rv;
  // Every entry was answered all the same.
  EXPECT_EQ(type, CKK_RSA);
  EXPECT_EQ(attributes[1].ulValueLen, 5u);
  EXPECT_EQ(attributes[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  // A buffer that is too short gets the unavailable mark, not the 256 bytes it would have needed.
  EXPECT_EQ(attributes[3].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(attributes[4].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  // ulValueLen still holds the 5 from the first call, so that is the buffer size the module is
  // told, within the 16 bytes of id.
  attributes[1].pValue = id;
  EXPECT_EQ(p11()->C_GetAttributeValue(session_, key_.privateKey, &attributes[1], 1), CKR_OK);
  EXPECT_EQ(std::memcmp(id, "key-a", 5), 0);
  // The attribute entry has just worked, which leaves the handle as the only reason to fail.
  EXPECT_EQ(p11()->C_GetAttributeValue(session_, 0xBAD, &attributes[1], 1),
            CKR_OBJECT_HANDLE_INVALID);
}

// CKA_PRIVATE set to false is what lets session_ store this before a login;
// CreationIsRefusedWhereATokenWould shows a private object being turned away.
TEST_F(ObjectsTest, CertificateStoredWithTheProviderTemplateNeedsNoLogin) {
  Bytes certificate = ReadTestData("rsa2048_a.crt.der");
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  std::string id = "key-a";
  // The search below picks its template from this array by index, so the order of the entries
  // matters.
  CK_ATTRIBUTE attributes[] = {
      {CKA_CLASS, &certificateClass, sizeof(certificateClass)},
      {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)},
      {CKA_TOKEN, &yes, 1},
      {CKA_ID, &id[0], static_cast<CK_ULONG>(id.size())},
      {CKA_PRIVATE, &no, 1},
      {CKA_VALUE, certificate.data(), static_cast<CK_ULONG>(certificate.size())},
  };
  CK_OBJECT_HANDLE object = 0;
  ASSERT_EQ(p11()->C_CreateObject(session_, attributes, 6, &object), CKR_OK);
  // The key pair carries the ID "key-a" as well; the class in the template keeps it out of the
  // result.
  std::vector<CK_OBJECT_HANDLE> found =
      Find(session_, {attributes[0], attributes[2], attributes[3]});
  EXPECT_EQ(found, std::vector<CK_OBJECT_HANDLE>{object});
  EXPECT_EQ(ReadAttribute(session_, object, CKA_VALUE), certificate);
  // The token fills in what it reads from the certificate.
  EXPECT_FALSE(ReadAttribute(session_, object, CKA_SUBJECT).empty());
  // and the name of the key pair it belongs to, which names the pair from now on.
  EXPECT_EQ(ReadAttribute(session_, object, CKA_CONTAINER_NAME), ToBytes("key-a"));
}

TEST_F(ObjectsTest, CertificateWithoutItsKeyOrWithItsOwnNameKeepsWhatItWasGiven) {
  Bytes certificate = ReadTestData("rsa2048_a.crt.der");
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_BBOOL yes = CK_TRUE;
  std::string strangerId = "no-such-key";
  std::string ownName = "chosen";
  std::string keyId = "key-a";
  CK_ATTRIBUTE stranger[] = {
      {CKA_CLASS, &certificateClass, sizeof(certificateClass)},
      {CKA_TOKEN, &yes, 1},
      {CKA_ID, &strangerId[0], static_cast<CK_ULONG>(strangerId.size())},
      {CKA_VALUE, certificate.data(), static_cast<CK_ULONG>(certificate.size())},
  };
  CK_OBJECT_HANDLE object = 0;
  // This template also leaves out CKA_CERTIFICATE_TYPE and CKA_PRIVATE, and is accepted without
  // them.
  ASSERT_EQ(p11()->C_CreateObject(session_, stranger, 4, &object), CKR_OK);
  CK_ATTRIBUTE name = {CKA_CONTAINER_NAME, nullptr, 0};
  // With no key of that ID there is no name to take over, and the attribute is reported as absent,
  // not as empty.
  EXPECT_EQ(p11()->C_GetAttributeValue(session_, object, &name, 1), CKR_ATTRIBUTE_TYPE_INVALID);

  // The copied entries still point at certificateClass, yes and certificate, which must stay alive
  // until the call returns.
  CK_ATTRIBUTE named[] = {
      stranger[0], stranger[1],
      {CKA_ID, &keyId[0], static_cast<CK_ULONG>(keyId.size())},
      stranger[3],
      {CKA_CONTAINER_NAME, &ownName[0], static_cast<CK_ULONG>(ownName.size())},
  };
  ASSERT_EQ(p11()->C_CreateObject(session_, named, 5, &object), CKR_OK);
  // The ID alone would have given "key-a", as in the test above; a name in the template wins over
  // it.
  EXPECT_EQ(ReadAttribute(session_, object, CKA_CONTAINER_NAME), ToBytes("chosen"));
}

// Each template is aimed at one rule, so the return code tells which check refused it.
TEST_F(ObjectsTest, CreationIsRefusedWhereATokenWould) {
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  CK_OBJECT_HANDLE object = 0;
  CK_ATTRIBUTE tokenData[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)}, {CKA_TOKEN, &yes, 1}};
  CK_SESSION_HANDLE readOnly = OpenSession(kSlot, false);
  EXPECT_EQ(p11()->C_CreateObject(readOnly, tokenData, 2, &object), CKR_SESSION_READ_ONLY);
  // Without CKA_TOKEN this asks for a session object, so the login is required for those too.
  CK_ATTRIBUTE privateData[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)},
                                {CKA_PRIVATE, &yes, 1}};
  EXPECT_EQ(p11()->C_CreateObject(session_, privateData, 2, &object), CKR_USER_NOT_LOGGED_IN);
  CK_ATTRIBUTE noClass[] = {{CKA_TOKEN, &yes, 1}};
  EXPECT_EQ(p11()->C_CreateObject(session_, noClass, 1, &object), CKR_TEMPLATE_INCOMPLETE);
  // A CK_BBOOL is one byte. The first byte here would be a valid true, so it is the length of 2
  // that gets refused.
  CK_BYTE wideBool[2] = {1, 0};
  CK_ATTRIBUTE badBool[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)},
                            {CKA_TOKEN, wideBool, 2}};
  EXPECT_EQ(p11()->C_CreateObject(session_, badBool, 2, &object), CKR_ATTRIBUTE_VALUE_INVALID);
}

TEST_F(ObjectsTest, PrivateObjectsOtherThanKeysWaitForTheLogin) {
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)},
                               {CKA_TOKEN, &yes, 1},
                               {CKA_PRIVATE, &yes, 1}};
  CK_OBJECT_HANDLE hidden = 0;
  // Planted through control(), because C_CreateObject refuses a private object before the login
  // and this one has to exist by then.
  ASSERT_EQ(control()->ImportObject(kSlot, attributes, 3, &hidden), CKR_OK);
  EXPECT_TRUE(Find(session_, {attributes[0]}).empty());
  Login(session_);
  // Same session and same template as before: the login alone makes the object appear.
  EXPECT_EQ(Find(session_, {attributes[0]}), std::vector<CK_OBJECT_HANDLE>{hidden});
}

TEST_F(ObjectsTest, SearchStateFollowsTheStandard) {
  CK_OBJECT_HANDLE handles[4];
  CK_ULONG count = 0;
  EXPECT_EQ(p11()->C_FindObjects(session_, handles, 4, &count), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(p11()->C_FindObjectsFinal(session_), CKR_OPERATION_NOT_INITIALIZED);
  // An empty template matches everything the session can see, here the two halves of key_.
  ASSERT_EQ(p11()->C_FindObjectsInit(session_, nullptr, 0), CKR_OK);
  // The refused second start must leave the first search running, since the calls below go on
  // reading from it.
  EXPECT_EQ(p11()->C_FindObjectsInit(session_, nullptr, 0), CKR_OPERATION_ACTIVE);
  // Taken one by one, in the order the objects were made.
  ASSERT_EQ(p11()->C_FindObjects(session_, handles, 1, &count), CKR_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(handles[0], key_.privateKey);
  // Room for four but one object left: count gives the number written, and only that part of
  // handles is meaningful.
  ASSERT_EQ(p11()->C_FindObjects(session_, handles, 4, &count), CKR_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(handles[0], key_.publicKey);
  // An exhausted search answers CKR_OK with a count of 0 and stays active until
  // C_FindObjectsFinal.
  ASSERT_EQ(p11()->C_FindObjects(session_, handles, 4, &count), CKR_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(p11()->C_FindObjectsFinal(session_), CKR_OK);
}

// Import stores bytes unchecked: a two-byte certificate type where a CK_ULONG belongs, and a value
// that opens a DER SEQUENCE with a two-byte length, 0x82, but holds just one of those bytes.
TEST_F(ObjectsTest, MalformedImportedAttributesReadBackAsStored) {
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_BYTE shortType[2] = {0, 0};
  CK_BYTE garbage[3] = {0x30, 0x82, 0xFF};
  CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &certificateClass, sizeof(certificateClass)},
                               {CKA_CERTIFICATE_TYPE, shortType, 2},
                               {CKA_VALUE, garbage, 3}};
  CK_OBJECT_HANDLE object = 0;
  ASSERT_EQ(control()->ImportObject(kSlot, attributes, 3, &object), CKR_OK);
  EXPECT_EQ(ReadAttribute(session_, object, CKA_CERTIFICATE_TYPE), (Bytes{0, 0}));
  EXPECT_EQ(ReadAttribute(session_, object, CKA_VALUE), (Bytes{0x30, 0x82, 0xFF}));
  // CKA_TOKEN was not among the imported attributes, and no default is filled in for it.
  CK_ATTRIBUTE token = {CKA_TOKEN, nullptr, 0};
  EXPECT_EQ(p11()->C_GetAttributeValue(session_, object, &token, 1), CKR_ATTRIBUTE_TYPE_INVALID);
}

TEST_F(ObjectsTest, DestroyingAPrivateKeyNeedsTheLogin) {
  // The refusal must leave the key in place, or the same call after the login would not return
  // CKR_OK.
  EXPECT_EQ(p11()->C_DestroyObject(session_, key_.privateKey), CKR_USER_NOT_LOGGED_IN);
  Login(session_);
  EXPECT_EQ(p11()->C_DestroyObject(session_, key_.privateKey), CKR_OK);
  EXPECT_EQ(p11()->C_DestroyObject(session_, key_.privateKey), CKR_OBJECT_HANDLE_INVALID);
}

}  // namespace
}  // namespace qzr::softtoken::testing
