// EnumKeys as a CNG client loops over it: one key name record per call from a snapshot of
// the present tokens, every record and the state released with FreeBuffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cryptoki/cryptoki_library.h"
#include "cryptoki/cryptoki_token.h"
#include "platform/posix/testing.h"
#include "tests/operations/operations_fixture.h"

namespace {

// Keeps a record's name and key spec after the record itself has been released, since the lists
// are compared once the whole enumeration is over.
struct Listed {
  WString name;
  DWORD legacyKeySpec;
};

class KeyEnumerationTest : public KeyOperationsTest {
 protected:
  // The base fixture is set up first. scripted_ remembers whether boxes can be scripted on this
  // platform, so that TearDown checks and resets the script only where one was installed.
  void SetUp() override {
    KeyOperationsTest::SetUp();
    scripted_ = qzr_testing::MessageBoxCanBeScripted();
    // No answers: a box shown would be recorded and answered as not shown.
    if (scripted_) qzr_testing::ScriptMessageBox({});
  }
  void TearDown() override {
    if (scripted_) {
      // Read before ResetMessageBox, while the record of shown boxes is still that of this test.
      EXPECT_TRUE(qzr_testing::ShownMessageBoxes().empty()) << "enumeration never asks";
      qzr_testing::ResetMessageBox();
    }
    KeyOperationsTest::TearDown();
  }

  // Imports one key into a slot whose token was added before. A null name and an empty one are
  // passed on as they are, because one test depends on both. With decrypt false the key can only
  // sign and is listed as AT_SIGNATURE.
  void AddKey(CK_SLOT_ID slot, const char* name, const std::string& id, bool decrypt = true) {
    KeyImport keyImport;
    keyImport.containerName = name;
    keyImport.id = id;
    keyImport.decrypt = decrypt;
    ImportKey(slot, keyImport);
  }

  // Every key of one enumeration, checking each record as it comes and the end.
  std::vector<Listed> Enumerate(const WCHAR* scope = nullptr, DWORD flags = 0) {
    std::vector<Listed> keys;
    // A null state asks for a new snapshot. The same variable goes into every later call, as the
    // position in the list is carried by it.
    PVOID state = nullptr;
    for (;;) {
      // Set to null again each round, so that a pointer from the round before, already released,
      // cannot be taken for a new record.
      NCryptKeyName* name = nullptr;
      const SECURITY_STATUS status = Table()->EnumKeys(Provider(), scope, &name, &state, flags);
      // Tested before the expectation below, because this status is the normal way out and not a
      // failure.
      if (status == NTE_NO_MORE_ITEMS) break;
      EXPECT_EQ(status, ERROR_SUCCESS);
      // EXPECT_EQ records a failure but goes on, so this break is what keeps a missing record from
      // being read.
      if (status != ERROR_SUCCESS || name == nullptr) break;
      EXPECT_EQ(WString(name->pszAlgid), WString(QZR_W("RSA")));
      EXPECT_EQ(name->dwFlags, 0u);
      keys.push_back(Listed{name->pszName, name->dwLegacyKeySpec});
      EXPECT_EQ(Table()->FreeBuffer(name), ERROR_SUCCESS);
      // Bounds an enumeration that never reports its end: the loop is left with the 101st key, and
      // the comparison in the calling test then fails.
      if (keys.size() > 100) break;
    }
    // Covers a scope that matches nothing as well as the absence of tokens: the first call answers
    // the end and leaves the state null.
    if (keys.empty()) {
      EXPECT_EQ(state, nullptr) << "nothing to list, nothing allocated";
    }
    // After the end the state keeps answering the end.
    if (state != nullptr) {
      // A fresh null pointer, so that the check after the call shows that the end hands out no
      // record.
      NCryptKeyName* name = nullptr;
      EXPECT_EQ(Table()->EnumKeys(Provider(), scope, &name, &state, flags), NTE_NO_MORE_ITEMS);
      EXPECT_EQ(name, nullptr);
    }
    // Reached with a null state too when nothing was listed, so FreeBuffer must accept null with
    // success.
    EXPECT_EQ(Table()->FreeBuffer(state), ERROR_SUCCESS);
    return keys;
  }

  // Keeps the order of the list, so comparing the result checks the order of enumeration and not
  // just the set of names.
  static std::vector<WString> Names(const std::vector<Listed>& keys) {
    std::vector<WString> names;
    for (const Listed& key : keys) names.push_back(key.name);
    return names;
  }

  static std::vector<WString> W(std::initializer_list<const char*> texts) {
    std::vector<WString> names;
    for (const char* text : texts) names.push_back(WideText(text));
    return names;
  }

  bool scripted_ = false;
};

// The slots are added as 3, 2, 4 and 1, so a listing in the order of their arrival would begin
// with "three first". Expecting "one" first shows that the slot number decides; within slot 3 the
// keys keep their import order.
TEST_F(KeyEnumerationTest, SlotOrderThenKeyOrderAcrossTokens) {
  AddToken(3);
  AddKey(3, "three first", "31");
  AddKey(3, "three second", "32", false);
  AddToken(2);  // a token without keys
  AddSlot(4);   // a slot without a token
  AddToken(1);
  AddKey(1, "one", "11");
  RestartProvider();
  const std::vector<Listed> keys = Enumerate();
  EXPECT_EQ(Names(keys), W({"one", "three first", "three second"}));
  // Stops the test on a wrong count, as the next lines index up to keys[2].
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].legacyKeySpec, static_cast<DWORD>(AT_KEYEXCHANGE));
  EXPECT_EQ(keys[2].legacyKeySpec, static_cast<DWORD>(AT_SIGNATURE)) << "sign-only key";
  // The machine-key and silent flags list the same keys.
  EXPECT_EQ(Names(Enumerate(nullptr, NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG)),
            Names(keys));
}

TEST_F(KeyEnumerationTest, ARemovedTokenIsNotListedAndNoTokenAtAllListsNothing) {
  AddToken(1);
  AddKey(1, "one", "1");
  AddToken(2);
  AddKey(2, "two", "2");
  RestartProvider();
  // The starting point: both keys are listed, so a name missing later is due to the removal.
  ASSERT_EQ(Names(Enumerate()), W({"one", "two"}));
  ASSERT_EQ(Control().RemoveToken(1), CKR_OK);
  // The library learns of the removal with a delay, and an enumeration before that could still
  // list "one". FindToken must go on returning the object of a removed token, since its result is
  // used at once.
  ASSERT_TRUE(WaitUntil([] { return !CCryptokiLibrary::Instance()->FindToken(1)->IsTokenPresent(); }));
  EXPECT_EQ(Names(Enumerate()), W({"two"}));
  ASSERT_EQ(Control().RemoveToken(2), CKR_OK);
  ASSERT_TRUE(WaitUntil([] { return !CCryptokiLibrary::Instance()->FindToken(2)->IsTokenPresent(); }));
  // Nothing present: the end at once, without the "Please insert a token" box.
  EXPECT_TRUE(Enumerate().empty());
  EXPECT_TRUE(Enumerate(nullptr, NCRYPT_SILENT_FLAG).empty());
}

TEST_F(KeyEnumerationTest, AScopeNamesOneTokenByLabelOrSlotDescription) {
  // The slot is added with a description of its own and the token gets a different label, so each
  // row below can match through just one of the two.
  ASSERT_EQ(Control().AddSlot(1, "Reader One"), CKR_OK);
  InitToken(1);
  ASSERT_EQ(Control().SetTokenLabel(1, "alpha"), CKR_OK);
  AddKey(1, "one", "1");
  ASSERT_EQ(Control().AddSlot(2, "Reader Two"), CKR_OK);
  InitToken(2);
  ASSERT_EQ(Control().SetTokenLabel(2, "beta"), CKR_OK);
  AddKey(2, "two", "2");
  RestartProvider();
  struct Case {
    const WCHAR* scope;
    std::vector<WString> names;
  };
  // A scope is the prefix, then a label or slot description, then a closing backslash.
  // "\\.\alpha\" lists "one", while a missing prefix, a missing closing backslash, another letter
  // case or an empty name between them lists nothing. An empty string sets no limit, as null does.
  const Case cases[] = {
      {QZR_W("\\\\.\\alpha\\"), W({"one"})},
      {QZR_W("\\\\.\\Reader Two\\"), W({"two"})},
      {QZR_W("\\\\.\\beta\\"), W({"two"})},
      {QZR_W(""), W({"one", "two"})},
      {QZR_W("\\\\.\\gamma\\"), {}},
      {QZR_W("\\\\.\\ALPHA\\"), {}},
      {QZR_W("\\\\.\\alpha"), {}},
      {QZR_W("alpha"), {}},
      {QZR_W("\\\\.\\\\"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scope case " << (&c - cases));
    EXPECT_EQ(Names(Enumerate(c.scope)), c.names);
  }
}

// The named key is imported between one with a null name and one with an empty name, so the
// enumeration has to step over a nameless key and go on, not stop there.
TEST_F(KeyEnumerationTest, AKeyWithoutNameIsNotListed) {
  AddToken(1);
  AddKey(1, nullptr, "nameless");
  AddKey(1, "named", "2");
  AddKey(1, "", "empty");
  RestartProvider();
  EXPECT_EQ(Names(Enumerate()), W({"named"}));
}

// The token has a PIN pad so that FinalizeKey can log in without an answer queued for the PIN
// dialog.
TEST_F(KeyEnumerationTest, TheSnapshotIsTakenAtTheFirstCallAndAStateMayBeFreedHalfWay) {
  AddPinPadToken(1);
  AddKey(1, "first", "1");
  AddKey(1, "second", "2");
  RestartProvider();
  PVOID state = nullptr;
  NCryptKeyName* name = nullptr;
  ASSERT_EQ(Table()->EnumKeys(Provider(), nullptr, &name, &state, 0), ERROR_SUCCESS);
  EXPECT_EQ(WString(name->pszName), WString(QZR_W("first")));
  ASSERT_EQ(Table()->FreeBuffer(name), ERROR_SUCCESS);

  // A key made meanwhile is not in the enumeration under way.
  NCRYPT_KEY_HANDLE created = 0;
  ASSERT_EQ(Table()->CreatePersistedKey(Provider(), &created, QZR_W("RSA"), QZR_W("made"), 0, 0),
            ERROR_SUCCESS);
  // Only now is the key generated on the token. It stays out of the running enumeration, which was
  // fixed by its first call, so "second" is followed by the end.
  ASSERT_EQ(Table()->FinalizeKey(Provider(), created, 0), ERROR_SUCCESS);
  name = nullptr;
  ASSERT_EQ(Table()->EnumKeys(Provider(), nullptr, &name, &state, 0), ERROR_SUCCESS);
  EXPECT_EQ(WString(name->pszName), WString(QZR_W("second")));
  ASSERT_EQ(Table()->FreeBuffer(name), ERROR_SUCCESS);
  EXPECT_EQ(Table()->EnumKeys(Provider(), nullptr, &name, &state, 0), NTE_NO_MORE_ITEMS);
  ASSERT_EQ(Table()->FreeBuffer(state), ERROR_SUCCESS);

  // Let go of after one record: the next enumeration starts over and sees the new key.
  state = nullptr;
  // FreeBuffer cannot clear the caller's variable, which is why state was set to null by hand.
  // With the old value this call would present a released state instead of starting a new
  // snapshot.
  ASSERT_EQ(Table()->EnumKeys(Provider(), nullptr, &name, &state, 0), ERROR_SUCCESS);
  ASSERT_EQ(Table()->FreeBuffer(name), ERROR_SUCCESS);
  ASSERT_EQ(Table()->FreeBuffer(state), ERROR_SUCCESS);
  EXPECT_EQ(Names(Enumerate()), W({"first", "second", "made"}));

  // Deleted: gone from the next enumeration.
  ASSERT_EQ(Table()->DeleteKey(Provider(), created, 0), ERROR_SUCCESS);
  EXPECT_EQ(Names(Enumerate()), W({"first", "second"}));
}

// Each call also carries the errors that are checked later, so the status shows which check comes
// first: the handle, then the two output pointers, then the flags. The flags 0xFFFF are bad in the
// first three calls, yet they are reported in none of them.
TEST_F(KeyEnumerationTest, ChecksComeInTheOrderOfTheOtherEntries) {
  AddToken(1);
  AddKey(1, "one", "1");
  RestartProvider();
  NCryptKeyName* name = nullptr;
  PVOID state = nullptr;
  EXPECT_EQ(Table()->EnumKeys(0, nullptr, nullptr, nullptr, 0xFFFF), NTE_INVALID_HANDLE);
  EXPECT_EQ(Table()->EnumKeys(Provider(), nullptr, nullptr, &state, 0xFFFF),
            NTE_INVALID_PARAMETER);
  EXPECT_EQ(Table()->EnumKeys(Provider(), nullptr, &name, nullptr, 0xFFFF), NTE_INVALID_PARAMETER);
  EXPECT_EQ(Table()->EnumKeys(Provider(), nullptr, &name, &state, 0x80), NTE_BAD_FLAGS);
  EXPECT_EQ(Table()->EnumKeys(Provider(), nullptr, &name, &state, NCRYPT_SILENT_FLAG << 1),
            NTE_BAD_FLAGS);
  // A state that is not one of the provider's own.
  DWORD foreign[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  state = foreign;
  // The array is readable memory with foreign content, so the refusal has to come from recognising
  // the provider's own states. Neither the name nor the caller's state pointer may be changed by
  // it.
  EXPECT_EQ(Table()->EnumKeys(Provider(), nullptr, &name, &state, 0), NTE_INVALID_PARAMETER);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(state, static_cast<PVOID>(foreign));
}

// What a module that never came up answers: at once, with no box. Looking a key up by
// name is still "no such key".
TEST_F(KeyEnumerationTest, AModuleThatCouldNotBeLoadedIsAProviderFailure) {
  struct Case {
    const char* what;
    const WCHAR* module;
    CK_RV initializeResult;
  };
  // The first two rows fail through the module that is configured; the third uses the working
  // module and makes its C_Initialize fail.
  const Case cases[] = {
      {"missing module", QZR_W("qzr_no_such_module.dll"), CKR_OK},
      {"not a PKCS #11 module", QZR_W("qzrdlgs1.dll"), CKR_OK},
      {"C_Initialize refused", kModuleName, CKR_DEVICE_ERROR},
  };
  // The key exists during all three rows, so an empty listing would be a wrong answer and the
  // failure has to be reported as one.
  AddPinPadToken(1);
  AddKey(1, "one", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigureModule(c.module);
    ASSERT_EQ(Control().SetInitializeResult(c.initializeResult), CKR_OK);
    RestartProvider();
    NCryptKeyName* name = nullptr;
    PVOID state = nullptr;
    EXPECT_EQ(Table()->EnumKeys(Provider(), nullptr, &name, &state, 0), NTE_PROVIDER_DLL_FAIL);
    EXPECT_EQ(state, nullptr);
    NCRYPT_KEY_HANDLE key = 0;
    EXPECT_EQ(OpenKey(QZR_W("one"), &key), NTE_BAD_KEYSET);
    NCRYPT_KEY_HANDLE created = 0;
    // Creating the handle does not need the module, so it succeeds. The failure appears in
    // FinalizeKey, and the handle stays valid and has to be freed.
    ASSERT_EQ(Table()->CreatePersistedKey(Provider(), &created, QZR_W("RSA"), QZR_W("new"), 0, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(Table()->FinalizeKey(Provider(), created, 0), NTE_PROVIDER_DLL_FAIL);
    EXPECT_EQ(Table()->FreeKey(Provider(), created), ERROR_SUCCESS);
  }
  ASSERT_EQ(Control().SetInitializeResult(CKR_OK), CKR_OK);
  // The refused C_Initialize did its work; the provider leaves the module initialised.
  Module()->C_Finalize(nullptr);
  ConfigureModule(kModuleName);
  RestartProvider();
  // The same key is listed again, so the failures before leave nothing behind once a working
  // module is configured and the provider restarted.
  EXPECT_EQ(Names(Enumerate()), W({"one"}));
}

TEST_F(KeyEnumerationTest, IsAlgSupportedKnowsRsaAndEcdsaOnItsThreeCurves) {
  for (const WCHAR* known : {QZR_W("RSA"), QZR_W("ECDSA_P256"), QZR_W("ECDSA_P384"),
                             QZR_W("ECDSA_P521")}) {
    EXPECT_EQ(Table()->IsAlgSupported(Provider(), known, 0), ERROR_SUCCESS);
    EXPECT_EQ(Table()->IsAlgSupported(Provider(), known, NCRYPT_SILENT_FLAG), ERROR_SUCCESS);
  }
  // Near misses: the names are compared exactly, so another letter case, a trailing space or
  // "ECDSA" without its curve is not supported.
  for (const WCHAR* other : {QZR_W("rsa"), QZR_W("RSA "), QZR_W(""), QZR_W("ecdsa_p256"),
                             QZR_W("ECDSA_P256 "), QZR_W("ECDSA"), QZR_W("ECDSA_P224"),
                             QZR_W("ECDH_P256"), QZR_W("AES"), QZR_W("DSA")}) {
    EXPECT_EQ(Table()->IsAlgSupported(Provider(), other, 0), NTE_NOT_SUPPORTED);
  }
  EXPECT_EQ(Table()->IsAlgSupported(Provider(), nullptr, 0), NTE_INVALID_PARAMETER);
  EXPECT_EQ(Table()->IsAlgSupported(0, QZR_W("RSA"), 0), NTE_INVALID_HANDLE);
  // Both arguments are wrong here, and the handle is the one reported, so it is checked before the
  // name.
  EXPECT_EQ(Table()->IsAlgSupported(0, nullptr, 0), NTE_INVALID_HANDLE);
}

}  // namespace
