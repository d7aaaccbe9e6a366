// DeleteKey as enrolment tools use it to clean up: the key pair leaves its token (private
// key first, then its public key and certificate), the handle is freed, and nothing else
// on the token is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/credential_functions.h"
#include "tests/operations/operations_fixture.h"

namespace {

class KeyDeletionTest : public KeyOperationsTest {
 protected:
  void TearDown() override {
    // Deleted handles are freed already and answer NTE_INVALID_HANDLE.
    for (NCRYPT_KEY_HANDLE key : opened_) FreeKey(key);
    KeyOperationsTest::TearDown();
  }
  // Opened for the rest of the test.
  NCRYPT_KEY_HANDLE Held(const WString& name, DWORD flags = 0) {
    const NCRYPT_KEY_HANDLE key = Open(name, flags);
    opened_.push_back(key);
    return key;
  }
  void AddKey(CK_SLOT_ID slot, const char* name, const std::string& id, int keyIndex = 0,
              bool withCertificate = false) {
    KeyImport keyImport;
    keyImport.containerName = name;
    keyImport.id = id;
    keyImport.file = TestRsaKey(keyIndex).name;
    ImportKey(slot, keyImport);
    if (withCertificate) {
      const std::vector<uint8_t> der = ReadTestData(TestRsaKey(keyIndex).name + ".crt.der");
      ImportCertificate(slot, id, name, std::string(der.begin(), der.end()));
    }
  }

  // The token's objects of a class with that CKA_ID, counted beside the provider.
  CK_ULONG CountObjects(CK_SLOT_ID slot, CK_OBJECT_CLASS objectClass, const std::string& id) {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(Module()->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
              CKR_OK);
    CK_ATTRIBUTE search[] = {
        {CKA_CLASS, &objectClass, sizeof objectClass},
        {CKA_ID, const_cast<char*>(id.data()), static_cast<CK_ULONG>(id.size())},
    };
    CK_OBJECT_HANDLE found[8];
    CK_ULONG count = 0;
    EXPECT_EQ(Module()->C_FindObjectsInit(session, search, 2), CKR_OK);
    EXPECT_EQ(Module()->C_FindObjects(session, found, 8, &count), CKR_OK);
    Module()->C_FindObjectsFinal(session);
    Module()->C_CloseSession(session);
    return count;
  }
  // Private keys are found only in a logged-in session; the log of C_DestroyObject says
  // which went. Public keys and certificates are counted on the token itself.
  std::vector<CK_OBJECT_HANDLE> DestroyedObjects() {
    std::vector<CK_OBJECT_HANDLE> objects;
    for (const QZR_LOG_ENTRY& call : Calls("C_DestroyObject")) {
      if (call.result == CKR_OK) objects.push_back(call.object);
    }
    return objects;
  }

  void ExpectSigns(NCRYPT_KEY_HANDLE key) {
    const RsaPublicKey publicKey = ExportedKey(key);
    const Bytes hash = TestBytes(32, 7);
    BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
    const Outcome signature = Sign(key, &padding, hash, BCRYPT_PAD_PKCS1);
    ASSERT_EQ(signature.status, ERROR_SUCCESS);
    EXPECT_TRUE(VerifyPkcs1Signature(publicKey, "SHA256", hash, signature.Written()));
  }

  SECURITY_STATUS Delete(NCRYPT_KEY_HANDLE key, DWORD flags = 0) {
    return Table()->DeleteKey(Provider(), key, flags);
  }

 private:
  std::vector<NCRYPT_KEY_HANDLE> opened_;
};

TEST_F(KeyDeletionTest, OneOfThreeKeysGoesWithItsObjectsAndTheOthersStillSign) {
  AddPinPadToken(1);
  CK_OBJECT_HANDLE privateKeys[3];
  CK_OBJECT_HANDLE publicKeys[3];
  const char* names[] = {"first", "second", "third"};
  for (int i = 0; i < 3; ++i) {
    KeyImport keyImport;
    keyImport.containerName = names[i];
    keyImport.id = std::to_string(i);
    keyImport.file = TestRsaKey(i).name;
    privateKeys[i] = ImportKey(1, keyImport, &publicKeys[i]);
  }
  const std::vector<uint8_t> der = ReadTestData(TestRsaKey(1).name + ".crt.der");
  const CK_OBJECT_HANDLE certificate =
      ImportCertificate(1, "1", "second", std::string(der.begin(), der.end()));
  RestartProvider();
  const NCRYPT_KEY_HANDLE first = Held(QZR_W("first"));
  const NCRYPT_KEY_HANDLE other = Held(QZR_W("second"));
  const NCRYPT_KEY_HANDLE third = Held(QZR_W("third"));
  NCRYPT_KEY_HANDLE second = 0;
  ASSERT_EQ(OpenKey(QZR_W("second"), &second), ERROR_SUCCESS);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);

  ASSERT_EQ(Delete(second), ERROR_SUCCESS);
  // Private key, then public key, then certificate; nothing of the other keys.
  EXPECT_EQ(DestroyedObjects(),
            (std::vector<CK_OBJECT_HANDLE>{privateKeys[1], publicKeys[1], certificate}));
  EXPECT_EQ(CountObjects(1, CKO_PUBLIC_KEY, "1"), 0u);
  EXPECT_EQ(CountObjects(1, CKO_CERTIFICATE, "1"), 0u);
  EXPECT_EQ(CountObjects(1, CKO_PUBLIC_KEY, "0"), 1u);
  EXPECT_EQ(CountObjects(1, CKO_PUBLIC_KEY, "2"), 1u);

  // The handle went with the key; another handle of it finds no key any more.
  EXPECT_EQ(FreeKey(second), NTE_INVALID_HANDLE);
  EXPECT_EQ(Delete(second), NTE_INVALID_HANDLE);
  EXPECT_EQ(Delete(other), NTE_BAD_KEYSET);
  EXPECT_EQ(Sign(other, nullptr, TestBytes(32), BCRYPT_PAD_PKCS1).status, NTE_BAD_KEYSET);
  NCRYPT_KEY_HANDLE again = 0;
  EXPECT_EQ(OpenKey(QZR_W("second"), &again), NTE_BAD_KEYSET);
  ExpectSigns(first);
  ExpectSigns(third);

  // A fresh provider finds the same: the key is gone from the token, not just the list.
  RestartProvider();
  EXPECT_EQ(OpenKey(QZR_W("second"), &again), NTE_BAD_KEYSET);
  ExpectSigns(Held(QZR_W("third")));
}

TEST_F(KeyDeletionTest, ATokenThatRefusesLosesNothing) {
  AddPinPadToken(1);
  AddKey(1, "kept", "k", 0, true);
  RestartProvider();
  const NCRYPT_KEY_HANDLE key = Held(QZR_W("kept"));
  ASSERT_EQ(Control().FailCall("C_DestroyObject", 1, CKR_ACTION_PROHIBITED), CKR_OK);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  EXPECT_EQ(Delete(key), NTE_FAIL);
  EXPECT_EQ(CountCalls("C_DestroyObject"), 1u) << "only the private key was asked for";
  EXPECT_EQ(CountObjects(1, CKO_PUBLIC_KEY, "k"), 1u);
  EXPECT_EQ(CountObjects(1, CKO_CERTIFICATE, "k"), 1u);
  // The handle stays and the key still works, in this provider and in the next.
  ExpectSigns(key);
  RestartProvider();
  ExpectSigns(Held(QZR_W("kept")));
}

TEST_F(KeyDeletionTest, ATypedPinIsNotAskedForWhenSilent) {
  AddToken(1);  // a PIN typed into the dialog
  AddKey(1, "typed", "t");
  RestartProvider();
  const NCRYPT_KEY_HANDLE key = Held(QZR_W("typed"));
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  EXPECT_EQ(Delete(key, NCRYPT_SILENT_FLAG), NTE_UI_REQUIRED);
  NCRYPT_KEY_HANDLE silent = 0;
  ASSERT_EQ(OpenKey(QZR_W("typed"), &silent, NCRYPT_SILENT_FLAG), ERROR_SUCCESS);
  EXPECT_EQ(Delete(silent), NTE_UI_REQUIRED) << "opened silent";
  EXPECT_EQ(PromptCount(), 0u);
  EXPECT_EQ(CountCalls("C_Login"), 0u);
  EXPECT_EQ(CountCalls("C_DestroyObject"), 0u);
  EXPECT_EQ(FreeKey(silent), ERROR_SUCCESS);

  SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  QueuePin();
  ASSERT_EQ(Delete(key), ERROR_SUCCESS);
  EXPECT_EQ(PromptCount(), 1u);
  EXPECT_EQ(CountObjects(1, CKO_PUBLIC_KEY, "t"), 0u);
}

TEST_F(KeyDeletionTest, ObjectsAnotherKeyPairSharesAreLeftToIt) {
  AddPinPadToken(1);
  // Without a certificate: its name would name both pairs.
  AddKey(1, "one", "same");
  KeyImport twin;
  twin.containerName = "two";
  twin.id = "same";
  twin.withPublicKey = false;
  ImportKey(1, twin);
  RestartProvider();
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  ASSERT_EQ(Delete(Held(QZR_W("two"))), ERROR_SUCCESS);
  EXPECT_EQ(CountCalls("C_DestroyObject"), 1u);
  EXPECT_EQ(CountObjects(1, CKO_PUBLIC_KEY, "same"), 1u);
  ExpectSigns(Held(QZR_W("one")));
}

TEST_F(KeyDeletionTest, ChecksComeInTheOrderOfTheOtherEntries) {
  AddPinPadToken(1);
  AddKey(1, "key", "k");
  RestartProvider();
  const NCRYPT_KEY_HANDLE key = Held(QZR_W("key"));
  NCRYPT_KEY_HANDLE created = 0;
  ASSERT_EQ(Table()->CreatePersistedKey(Provider(), &created, QZR_W("RSA"), QZR_W("new"), 0, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(Table()->DeleteKey(0, key, 0xFF), NTE_INVALID_HANDLE);
  EXPECT_EQ(Table()->DeleteKey(Provider(), 0, 0xFF), NTE_INVALID_HANDLE);
  EXPECT_EQ(Table()->DeleteKey(Provider(), Provider(), 0), NTE_INVALID_HANDLE);
  EXPECT_EQ(Delete(created, 0x80), NTE_BAD_FLAGS);
  EXPECT_EQ(Delete(created), NTE_BAD_KEYSET) << "not generated yet";
  EXPECT_EQ(Delete(key, NCRYPT_MACHINE_KEY_FLAG), NTE_BAD_FLAGS);
  EXPECT_EQ(CountObjects(1, CKO_PUBLIC_KEY, "k"), 1u);
  EXPECT_EQ(FreeKey(created), ERROR_SUCCESS);
}

}  // namespace
