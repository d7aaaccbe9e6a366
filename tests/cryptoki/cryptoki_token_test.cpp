#include "cryptoki/cryptoki_token.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "cryptoki/cryptoki_key_pair.h"
#include "cryptoki/cryptoki_library.h"
#include "cryptoki/cryptoki_session.h"
#include "encoding/digest_info.h"
#include "soft_token_fixture.h"
#include "tests/operations/rsa_check.h"

namespace {

// A present token in slot 1 whose key pairs the monitor's first pass has listed. The
// monitor is stopped after that pass, so only the test refreshes the token.
class CryptokiTokenTest : public SoftTokenTest {
 protected:
  void StartWithKeys(const std::vector<KeyImport>& keys) {
    AddToken(1);
    for (const KeyImport& key : keys) handles_.push_back(ImportKey(1, key));
    RestartProvider();
    library_ = CCryptokiLibrary::Instance();
    ASSERT_EQ(library_->ListTokens(true), std::vector<CK_SLOT_ID>{1});
    ASSERT_TRUE(library_->StopMonitor());
    token_ = library_->FindToken(1);
    ASSERT_NE(token_, nullptr);
  }

  // A token that logs in on its own PIN pad, without a prompt.
  void AddPinPadToken(CK_SLOT_ID slot) {
    TestToken token;
    token.label = nullptr;
    token.flags = CKF_PROTECTED_AUTHENTICATION_PATH;
    ASSERT_EQ(AddTestToken(Control(), slot, token), CKR_OK);
  }

  static KeyImport Named(const char* name, const std::string& id) {
    KeyImport keyImport;
    keyImport.containerName = name;
    keyImport.id = id;
    return keyImport;
  }

  CCryptokiLibrary* library_ = nullptr;
  CCryptokiToken* token_ = nullptr;
  std::vector<CK_OBJECT_HANDLE> handles_;
};

TEST_F(CryptokiTokenTest, ARefreshOfAListedTokenOnlyReadsItsStateAgain) {
  StartWithKeys({Named("key", "1")});
  CK_MECHANISM_INFO changed = {512, 4096, CKF_SIGN};
  ASSERT_EQ(Control().SetMechanism(1, CKM_RSA_PKCS, &changed), CKR_OK);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);

  EXPECT_EQ(token_->Refresh(false), CKR_OK);
  EXPECT_EQ(CountCalls("C_GetSlotInfo"), 1u);
  EXPECT_EQ(CountCalls("C_FindObjectsInit"), 0u);
  EXPECT_EQ(CountCalls("C_OpenSession"), 0u);
  EXPECT_EQ(CountCalls("C_GetMechanismList"), 2u);
  EXPECT_GT(CountCalls("C_GetMechanismInfo"), 0u);
  CK_ULONG minKeySize = 0, maxKeySize = 0;
  CK_FLAGS flags = 0;
  EXPECT_EQ(token_->GetRSAMechanismInfo(&minKeySize, &maxKeySize, &flags), CKR_OK);
  EXPECT_EQ(minKeySize, 512u);
  EXPECT_EQ(maxKeySize, 4096u);
  EXPECT_EQ(flags, CKF_SIGN);
  EXPECT_TRUE(token_->HasKey(QZR_W("key")));
}

TEST_F(CryptokiTokenTest, AForcedRefreshRebuildsTheKeyPairs) {
  StartWithKeys({Named("key", "1")});
  std::weak_ptr<CCryptokiKeyPair> before = token_->GetKeyPair(QZR_W("key")).keyPair;
  ASSERT_FALSE(before.expired());
  ASSERT_EQ(Control().ClearLog(), CKR_OK);

  EXPECT_EQ(token_->Refresh(true), CKR_OK);
  EXPECT_EQ(CountCalls("C_FindObjectsInit"), 3u);  // keys, public key, certificate
  EXPECT_TRUE(before.expired()) << "the old key pair is gone with the old list";
  const CCryptokiKeyPairRef after = token_->GetKeyPair(QZR_W("key"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->GetName(), WString(QZR_W("key")));
}

TEST_F(CryptokiTokenTest, AKeyPairInUseOutlivesTheRebuildOfItsList) {
  StartWithKeys({Named("key", "1")});
  const CCryptokiKeyPairRef held = token_->GetKeyPair(QZR_W("key"));
  ASSERT_TRUE(held);
  EXPECT_EQ(token_->Refresh(true), CKR_OK);
  ASSERT_EQ(Control().RemoveToken(1), CKR_OK);
  EXPECT_EQ(token_->Refresh(false), CKR_OK);
  EXPECT_FALSE(token_->GetKeyPair(QZR_W("key")));
  // Still whole for whoever holds it, and its session knows it was closed.
  EXPECT_EQ(held->GetName(), WString(QZR_W("key")));
  EXPECT_EQ(held->GetKeyLength(), 2048u);
  EXPECT_FALSE(held.session->IsOpen());
  EXPECT_FALSE(held.session->IsLoggedIn());
}

// Key lookup forces a rebuild of every token's list whenever a name is not found, while
// other threads use the keys of those tokens: none of them may find a present key missing,
// or its mechanisms unknown, half way through a rebuild.
TEST_F(CryptokiTokenTest, ARebuildNeverShowsAPresentTokenWithoutItsKeys) {
  StartWithKeys({Named("key", "1")});
  std::atomic<bool> done{false};
  std::thread rebuilder([&] {
    for (int i = 0; i < 500; ++i) EXPECT_EQ(token_->Refresh(true), CKR_OK);
    done.store(true);
  });
  size_t lookups = 0, missing = 0, withoutMechanism = 0;
  while (!done.load()) {
    ++lookups;
    if (!token_->GetKeyPair(QZR_W("key"))) ++missing;
    CK_ULONG minimum = 0, maximum = 0, flags = 0;
    token_->GetRSAMechanismInfo(&minimum, &maximum, &flags);
    if (maximum == 0) ++withoutMechanism;
  }
  rebuilder.join();
  EXPECT_EQ(missing, 0u) << "of " << lookups << " lookups";
  EXPECT_EQ(withoutMechanism, 0u) << "of " << lookups << " lookups";
}

// A key pair just generated reads its objects with searches of the session, which
// runs one search at a time: made beside a refresh's searches, one side or the other is
// refused, and a key pair is listed without its public key, or the rebuild fails.
TEST_F(CryptokiTokenTest, KeysGeneratedDuringRebuildsLeaveEveryRebuildWhole) {
  AddPinPadToken(1);
  ImportKey(1, Named("key", "1"));
  // Enough keys that a rebuild spends nearly all its time in searches of the session.
  std::vector<std::string> names;
  for (int i = 0; i < 32; ++i) names.push_back("other" + std::to_string(i));
  for (const std::string& name : names) ImportKey(1, Named(name.c_str(), name));
  RestartProvider();
  library_ = CCryptokiLibrary::Instance();
  ASSERT_EQ(library_->ListTokens(true), std::vector<CK_SLOT_ID>{1});
  ASSERT_TRUE(library_->StopMonitor());
  token_ = library_->FindToken(1);
  ASSERT_NE(token_, nullptr);
  ASSERT_EQ(token_->GetSession()->LoginWithoutPin(), CKR_OK);

  // Small keys, so that many pairs are made while the rebuilds run.
  const CK_MECHANISM_INFO generation = {512, 4096, CKF_GENERATE_KEY_PAIR};
  ASSERT_EQ(Control().SetMechanism(1, CKM_RSA_PKCS_KEY_PAIR_GEN, &generation), CKR_OK);

  std::atomic<bool> done{false};
  size_t newWithoutPublicKey = 0;
  std::thread generator([&] {
    for (int i = 0; i < 60; ++i) {
      const WString name = QZR_W("made") + WString(1, QZR_W('A') + i);
      EXPECT_EQ(token_->GenerateKeyPair(name, 512, true, true), CKR_OK);
      // Unless a rebuild has listed it afresh since, under the name the token gives it.
      const CCryptokiKeyPairRef made = token_->GetKeyPair(name);
      if (made && !made->HasPublicKey()) ++newWithoutPublicKey;
    }
    done.store(true);
  });
  names.push_back("key");
  size_t rebuilds = 0, failed = 0, withoutKey = 0, withoutPublicKey = 0;
  while (!done.load()) {
    ++rebuilds;
    if (token_->Refresh(true) != CKR_OK) ++failed;
    for (const std::string& name : names) {
      const CCryptokiKeyPairRef keyPair = token_->GetKeyPair(WString(name.begin(), name.end()));
      if (!keyPair) {
        ++withoutKey;
      } else if (!keyPair->HasPublicKey()) {
        ++withoutPublicKey;
      }
    }
  }
  generator.join();
  EXPECT_EQ(failed, 0u) << "of " << rebuilds << " rebuilds";
  EXPECT_EQ(withoutKey, 0u) << "of " << rebuilds << " rebuilds";
  EXPECT_EQ(withoutPublicKey, 0u) << "of " << rebuilds << " rebuilds";
  EXPECT_EQ(newWithoutPublicKey, 0u);
}

// The module answers a state question, and before that answer is written down a login
// or logout on another thread records the new state: the older answer must not undo it
// (a session found logged out refuses the next signature without asking the token).
TEST_F(CryptokiTokenTest, AnOlderStateAnswerDoesNotUndoALoginOrLogoutMadeMeanwhile) {
  AddPinPadToken(1);
  RestartProvider();
  library_ = CCryptokiLibrary::Instance();
  ASSERT_EQ(library_->ListTokens(true), std::vector<CK_SLOT_ID>{1});
  ASSERT_TRUE(library_->StopMonitor());
  const std::shared_ptr<CCryptokiSession> session = library_->FindToken(1)->GetSession();
  ASSERT_NE(session, nullptr);

  for (const bool login : {true, false}) {
    SCOPED_TRACE(login ? "login" : "logout");
    ASSERT_EQ(session->IsLoggedIn(), !login);
    ASSERT_EQ(Control().HoldCall("C_GetSessionInfo", 1), CKR_OK);
    std::thread asker([&] { EXPECT_EQ(session->UpdateState(), CKR_OK); });
    ASSERT_EQ(Control().WaitForHeldCall(10000), CKR_OK);
    EXPECT_EQ(login ? session->LoginWithoutPin() : session->Logout(), CKR_OK);
    ASSERT_EQ(Control().ReleaseHeldCalls(), CKR_OK);
    asker.join();
    EXPECT_EQ(session->IsLoggedIn(), login);
    EXPECT_TRUE(session->IsOpen());
    // A question asked after the change is believed as before.
    EXPECT_EQ(session->GetState(),
              login ? CCryptokiSession::kLoggedIn : CCryptokiSession::kOpen);
  }
}

TEST_F(CryptokiTokenTest, ARemovedTokenLosesKeysAndSessionWhateverTheModuleSays) {
  StartWithKeys({Named("key", "1")});
  const std::shared_ptr<CCryptokiSession> session = token_->GetSession();
  ASSERT_TRUE(session);
  CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
  ASSERT_EQ(Module()->C_Login(session->GetHandle(), CKU_USER, pin, sizeof pin), CKR_OK);
  ASSERT_EQ(token_->EnsureSession(), CKR_OK);
  ASSERT_TRUE(session->IsLoggedIn());
  ASSERT_EQ(Control().FailCall("C_Logout", 0, CKR_DEVICE_REMOVED), CKR_OK);
  ASSERT_EQ(Control().FailCall("C_CloseSession", 0, CKR_DEVICE_REMOVED), CKR_OK);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  ASSERT_EQ(Control().RemoveToken(1), CKR_OK);

  EXPECT_EQ(token_->Refresh(false), CKR_OK);
  EXPECT_FALSE(token_->IsTokenPresent());
  EXPECT_FALSE(token_->HasKey(QZR_W("key")));
  EXPECT_EQ(token_->GetSession(), nullptr);
  const std::vector<QZR_LOG_ENTRY> logout = Calls("C_Logout");
  const std::vector<QZR_LOG_ENTRY> close = Calls("C_CloseSession");
  ASSERT_EQ(logout.size(), 1u);
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(logout[0].result, CKR_DEVICE_REMOVED);
  EXPECT_EQ(close[0].result, CKR_DEVICE_REMOVED);
  CK_ULONG minKeySize = 1, maxKeySize = 1;
  CK_FLAGS flags = 1;
  EXPECT_EQ(token_->GetRSAMechanismInfo(&minKeySize, &maxKeySize, &flags), CKR_OK);
  EXPECT_EQ(minKeySize + maxKeySize + flags, 0u) << "the mechanism table is emptied too";
  EXPECT_EQ(token_->StoreCertificate(CSecureBuffer("1"), CSecureBuffer("x")),
            CKR_TOKEN_NOT_PRESENT);
}

TEST_F(CryptokiTokenTest, AFailedSlotReadKeepsWhatTheTokenHad) {
  StartWithKeys({Named("key", "1")});
  ASSERT_EQ(Control().FailCall("C_GetSlotInfo", 1, CKR_DEVICE_ERROR), CKR_OK);
  ASSERT_EQ(Control().RemoveToken(1), CKR_OK);
  EXPECT_EQ(token_->Refresh(true), CKR_DEVICE_ERROR);
  EXPECT_TRUE(token_->IsTokenPresent());
  EXPECT_TRUE(token_->HasKey(QZR_W("key")));
  EXPECT_NE(token_->GetSession(), nullptr);
}

TEST_F(CryptokiTokenTest, OnlyTheFirst128PrivateKeysAreListed) {
  std::vector<KeyImport> keys;
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    names.push_back("key" + std::to_string(i));
    keys.push_back(Named(nullptr, std::to_string(i)));
  }
  for (int i = 0; i < 200; ++i) keys[i].containerName = names[i].c_str();
  StartWithKeys(keys);
  const std::vector<QZR_LOG_ENTRY> found = Calls("C_FindObjects");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].countIn, 128u);
  EXPECT_EQ(found[0].countOut, 128u);
  int listed = 0;
  for (const std::string& name : names) listed += token_->HasKey(WideText(name)) ? 1 : 0;
  EXPECT_EQ(listed, 128);
}

TEST_F(CryptokiTokenTest, KeysNotMarkedForListingOrPublicAreLeftOut) {
  KeyImport unlisted = Named("unlisted", "2");
  unlisted.listed = false;
  CK_BBOOL no = CK_FALSE;
  KeyImport notPrivate = Named("public", "3");
  notPrivate.privateAttributes = {{CKA_PRIVATE, &no, sizeof no}};
  StartWithKeys({Named("key", "1"), unlisted, notPrivate});
  EXPECT_TRUE(token_->HasKey(QZR_W("key")));
  EXPECT_FALSE(token_->HasKey(QZR_W("unlisted")));
  EXPECT_FALSE(token_->HasKey(QZR_W("public")));
}

// Two key pairs of one name, made from different RSA keys: the name leads to the first,
// and everything done under it (the public key, signing, decryption) uses that pair's own
// private key, whichever pair was found last.
TEST_F(CryptokiTokenTest, TwoKeysOfOneNameAreBothListedAndTheFirstIsUsedWhole) {
  KeyImport first = Named("twin", "1");
  KeyImport second = Named("twin", "2");
  second.file = TestRsaKey(1).name;
  StartWithKeys({first, second});
  const std::vector<QZR_LOG_ENTRY> found = Calls("C_FindObjects");
  EXPECT_EQ(found[0].countOut, 2u);
  ASSERT_EQ(token_->EnsureSession(), CKR_OK);
  CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
  ASSERT_EQ(Module()->C_Login(token_->GetSession()->GetHandle(), CKU_USER, pin, sizeof pin),
            CKR_OK);
  ASSERT_EQ(token_->EnsureSession(), CKR_OK);

  const CCryptokiKeyPairRef keyPair = token_->GetKeyPair(QZR_W("twin"));
  ASSERT_TRUE(keyPair);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(keyPair->GetId().GetData()),
                        keyPair->GetId().GetLength()),
            "1");
  EXPECT_EQ(keyPair->GetPrivateKeyHandle(), handles_[0]);
  ASSERT_EQ(token_->LoadPublicKey(QZR_W("twin")), CKR_OK);
  Bytes blob(keyPair->GetPublicKeyBlobSize());
  uint32_t blobLength = static_cast<uint32_t>(blob.size());
  keyPair->WritePublicKeyBlob(blob.data(), &blobLength);
  ASSERT_EQ(blobLength, blob.size());
  RsaPublicKey publicKey;
  ASSERT_TRUE(ParseRsaPublicBlob(blob, &publicKey));

  BCRYPT_PKCS1_PADDING_INFO padding = {QZR_W("SHA256")};
  const Bytes hash(32, 0x5A);
  CSecureBuffer digestInfo;
  ASSERT_EQ(BuildDigestInfo(CSecureBuffer(hash.data(), 32), padding, digestInfo), 0);
  CSecureBuffer signature;
  signature.SetLength(256);
  ASSERT_EQ(token_->SignHash(QZR_W("twin"), &padding, digestInfo, signature, BCRYPT_PAD_PKCS1),
            CKR_OK);
  EXPECT_TRUE(VerifyPkcs1Signature(
      publicKey, "SHA256", hash,
      Bytes(signature.GetData(), signature.GetData() + signature.GetLength())))
      << "the signature is made with the key the same name exports";

  const Bytes message = {'t', 'w', 'i', 'n'};
  const Bytes ciphertext = EncryptPkcs1(publicKey, message);
  ASSERT_EQ(ciphertext.size(), 256u);
  CSecureBuffer plaintext;
  plaintext.SetLength(256);
  ASSERT_EQ(token_->Decrypt(QZR_W("twin"), nullptr,
                            CSecureBuffer(ciphertext.data(), static_cast<uint32_t>(ciphertext.size())),
                            plaintext, BCRYPT_PAD_PKCS1),
            CKR_OK);
  EXPECT_EQ(Bytes(plaintext.GetData(), plaintext.GetData() + plaintext.GetLength()), message);
  const std::vector<QZR_LOG_ENTRY> signs = Calls("C_SignInit");
  ASSERT_EQ(signs.size(), 1u);
  EXPECT_EQ(signs[0].object, handles_[0]);
}

TEST_F(CryptokiTokenTest, AFailedSearchListsNothingAndIsTriedAgain) {
  StartWithKeys({Named("key", "1")});
  for (const char* failing : {"C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal"}) {
    SCOPED_TRACE(failing);
    ASSERT_EQ(Control().FailCall(failing, 1, CKR_DEVICE_ERROR), CKR_OK);
    ASSERT_EQ(Control().ClearLog(), CKR_OK);
    EXPECT_EQ(token_->Refresh(true), CKR_DEVICE_ERROR);
    EXPECT_FALSE(token_->HasKey(QZR_W("key")));
    // A search that was started is always ended; a refused start has nothing to end.
    const bool started = std::string(failing) != "C_FindObjectsInit";
    EXPECT_EQ(CountCalls("C_FindObjectsFinal"), started ? 1u : 0u);
    EXPECT_EQ(CountCalls("C_GetMechanismList"), 0u);
    ASSERT_EQ(Control().ClearFailures(), CKR_OK);
    // A refused C_FindObjectsFinal leaves the module's search open; it is ended here so
    // that the next search can start.
    Module()->C_FindObjectsFinal(token_->GetSession()->GetHandle());
    // Not marked as found, so an ordinary refresh searches again.
    EXPECT_EQ(token_->Refresh(false), CKR_OK);
    EXPECT_TRUE(token_->HasKey(QZR_W("key")));
  }
}

TEST_F(CryptokiTokenTest, AMechanismFailureKeepsTheEntriesReadBeforeIt) {
  StartWithKeys({});
  ASSERT_EQ(Control().FailCall("C_GetMechanismInfo", 2, CKR_DEVICE_ERROR), CKR_OK);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  EXPECT_EQ(token_->LoadMechanisms(), CKR_DEVICE_ERROR);
  const std::vector<QZR_LOG_ENTRY> infos = Calls("C_GetMechanismInfo");
  ASSERT_EQ(infos.size(), 2u);
  CK_ULONG minKeySize = 0, maxKeySize = 0;
  CK_FLAGS flags = 0;
  token_->GetRSAMechanismInfo(&minKeySize, &maxKeySize, &flags);
  // Kept only when the mechanism that answered first was CKM_RSA_PKCS.
  const bool rsaFirst = infos[0].mechanism == CKM_RSA_PKCS;
  EXPECT_EQ(maxKeySize != 0, rsaFirst);
  EXPECT_EQ(Control().ClearFailures(), CKR_OK);
  EXPECT_EQ(token_->LoadMechanisms(), CKR_OK);
  token_->GetRSAMechanismInfo(&minKeySize, &maxKeySize, &flags);
  EXPECT_NE(maxKeySize, 0u);
}

TEST_F(CryptokiTokenTest, ASessionTheModuleForgotIsOpenedAgainWithoutASearch) {
  StartWithKeys({Named("key", "1")});
  const std::shared_ptr<CCryptokiSession> session = token_->GetSession();
  const CK_SESSION_HANDLE old = session->GetHandle();
  ASSERT_EQ(Module()->C_CloseSession(old), CKR_OK);
  ASSERT_EQ(Control().ClearLog(), CKR_OK);
  EXPECT_EQ(token_->Refresh(false), CKR_OK);
  EXPECT_EQ(token_->GetSession(), session);
  EXPECT_TRUE(session->IsOpen());
  EXPECT_NE(session->GetHandle(), old);
  EXPECT_EQ(CountCalls("C_OpenSession"), 1u);
  EXPECT_EQ(CountCalls("C_FindObjectsInit"), 0u);
  EXPECT_TRUE(token_->HasKey(QZR_W("key")));
}

TEST_F(CryptokiTokenTest, ASessionCountsAsClosedWhenTheModuleSaysSo) {
  StartWithKeys({Named("key", "1")});
  const std::shared_ptr<CCryptokiSession> session = token_->GetSession();
  ASSERT_EQ(Control().FailCall("C_CloseSession", 1, CKR_SESSION_CLOSED), CKR_OK);
  EXPECT_EQ(session->Close(), CKR_SESSION_CLOSED);
  EXPECT_FALSE(session->IsOpen());
  EXPECT_EQ(session->Close(), CKR_SESSION_CLOSED) << "closed already: the module is not asked";
  EXPECT_EQ(CountCalls("C_CloseSession"), 1u);
  EXPECT_EQ(session->Logout(), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(CryptokiTokenTest, AnOpenSessionThatCannotBeMadeIsTriedAgainLater) {
  AddToken(1);
  ImportKey(1, Named("key", "1"));
  ASSERT_EQ(Control().FailCall("C_OpenSession", 1, CKR_SESSION_COUNT), CKR_OK);
  RestartProvider();
  CCryptokiLibrary* library = CCryptokiLibrary::Instance();
  ASSERT_EQ(library->ListTokens(true), std::vector<CK_SLOT_ID>{1});
  ASSERT_TRUE(library->StopMonitor());
  CCryptokiToken* token = library->FindToken(1);
  EXPECT_FALSE(token->HasKey(QZR_W("key")));
  ASSERT_NE(token->GetSession(), nullptr) << "the session object stays, closed";
  EXPECT_FALSE(token->GetSession()->IsOpen());
  EXPECT_EQ(token->Refresh(false), CKR_OK);
  EXPECT_TRUE(token->HasKey(QZR_W("key")));
}

}  // namespace
