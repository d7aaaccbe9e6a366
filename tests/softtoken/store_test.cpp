// The persistent mode: state that outlives the process, files that never hold a PIN,
// damaged files, and a second process (qzrtoken) working on the same folder.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "softtoken/store_lock.h"
#include "tests/softtoken/reference_ec.h"
#include "tests/softtoken/reference_rsa.h"
#include "tests/softtoken/store_fixture.h"

namespace qzr::softtoken::testing {
namespace {

// The tool commands below write this number out, as in "create 1" and "remove 1", so both have to
// change together.
constexpr CK_SLOT_ID kSlot = 1;

// Both halves get the same id, and only the private handle is returned. CKA_TOKEN makes them token
// objects; without it they would be session objects and end with the session.
CK_OBJECT_HANDLE GenerateKey(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session,
                             const std::string& id) {
  CK_BBOOL yes = CK_TRUE;
  CK_ULONG bits = 1024;
  CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, 1},
                                   {CKA_ID, const_cast<char*>(id.data()),
                                    static_cast<CK_ULONG>(id.size())},
                                   {CKA_MODULUS_BITS, &bits, sizeof(bits)}};
  CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1},
                                    {CKA_ID, const_cast<char*>(id.data()),
                                     static_cast<CK_ULONG>(id.size())}};
  CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
  EXPECT_EQ(p11->C_GenerateKeyPair(session, &mechanism, publicTemplate, 3, privateTemplate, 2,
                                   &publicKey, &privateKey),
            CKR_OK);
  return privateKey;
}

class PersistenceTest : public StoreTest {
 protected:
  // Only private keys match, so the public half with the same id does not raise the count to two.
  // Tests search again after Reopen, since handles from before C_Finalize are not carried over.
  std::vector<CK_OBJECT_HANDLE> Keys(CK_SESSION_HANDLE session, const std::string& id) {
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    return Find(session, {{CKA_CLASS, &privateClass, sizeof(privateClass)},
                          {CKA_ID, const_cast<char*>(id.data()),
                           static_cast<CK_ULONG>(id.size())}});
  }

  // Each change alone, made to the slot file as it is now, leaves a file that shows no
  // token and is never written.
  void ExpectEachChangeIsDamage(
      const std::vector<std::pair<std::string, std::string>>& changes) {
    // Read once, so each change starts from the whole file and not from the one broken before it.
    const std::string file = ReadText(SlotFile(kSlot));
    for (const auto& change : changes) {
      SCOPED_TRACE(change.second);
      std::string broken = file;
      size_t at = broken.find(change.first);
      // If the text to replace is no longer in the file, the test stops here instead of trying an
      // unbroken file. Only the first match is replaced.
      ASSERT_NE(at, std::string::npos);
      broken.replace(at, change.first.size(), change.second);
      WriteText(SlotFile(kSlot), broken);
      Reopen();
      CK_TOKEN_INFO info;
      EXPECT_EQ(p11()->C_GetTokenInfo(kSlot, &info), CKR_TOKEN_NOT_PRESENT);
      EXPECT_EQ(ReadText(SlotFile(kSlot)), broken);
    }
  }

  // CKM_RSA_PKCS pads the data but does not hash it. A test that wants a SHA-256 signature
  // therefore passes a finished DigestInfo.
  Bytes Sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const Bytes& data) {
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(p11()->C_SignInit(session, &mechanism, key), CKR_OK);
    // Room for a 4096-bit key's signature; C_Sign puts the real length in size, and the buffer is
    // cut to it.
    Bytes signature(512);
    CK_ULONG size = 512;
    EXPECT_EQ(p11()->C_Sign(session, const_cast<CK_BYTE*>(data.data()),
                            static_cast<CK_ULONG>(data.size()), signature.data(), &size),
              CKR_OK);
    signature.resize(size);
    return signature;
  }
};

TEST_F(PersistenceTest, GeneratedKeyAndPinCounterOutliveTheModule) {
  AddToken(kSlot, "Stored token");
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  Login(session);
  GenerateKey(p11(), session, "kept");
  const char wrong[] = "654321";
  // Without the logout, C_Login could answer that the user is already logged in instead of judging
  // the PIN.
  EXPECT_EQ(p11()->C_Logout(session), CKR_OK);
  EXPECT_EQ(p11()->C_Login(session, CKU_USER,
                           reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(wrong)), 6),
            CKR_PIN_INCORRECT);

  Reopen();
  CK_TOKEN_INFO info;
  ASSERT_EQ(p11()->C_GetTokenInfo(kSlot, &info), CKR_OK);
  // The label field is 32 characters padded with blanks and has no closing null, so just the 12
  // characters of the name are compared.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 12), "Stored token");
  // The one wrong PIN from before the restart must still show in the flags.
  EXPECT_NE(info.flags & CKF_USER_PIN_COUNT_LOW, 0u);
  session = OpenSession(kSlot);
  // The key is looked up and its id checked before Login, so this also expects a key generated
  // without CKA_PRIVATE to be visible without a PIN.
  std::vector<CK_OBJECT_HANDLE> keys = Keys(session, "kept");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(ReadAttribute(session, keys[0], CKA_CONTAINER_NAME), ToBytes("kept"));
  Login(session);
  Bytes data = ToBytes("after a restart");
  // The public values are read after the restart as well, so a good signature shows that the
  // modulus, the exponent and the private part still belong together.
  CReferenceRsa reference(ReadAttribute(session, keys[0], CKA_MODULUS),
                          ReadAttribute(session, keys[0], CKA_PUBLIC_EXPONENT));
  EXPECT_TRUE(reference.VerifyPkcs1(Sign(session, keys[0], data), data));
}

TEST_F(PersistenceTest, EcKeysOfEveryCurveOutliveTheModule) {
  AddToken(kSlot);
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  Login(session);
  std::vector<Bytes> points;
  for (const TestCurve& curve : TestCurves()) {
    ImportedKey pair;
    // The curve's name serves as the id, which lets each key be found by itself after the restart.
    ASSERT_EQ(GenerateEcKey(session, curve.params, curve.name, &pair), CKR_OK);
    // Pushed in the order of TestCurves(), so points[i] belongs to curve i in the loop below.
    points.push_back(ReadAttribute(session, pair.publicKey, CKA_EC_POINT));
  }

  Reopen();
  session = OpenSession(kSlot);
  Login(session);
  // CKM_ECDSA signs a finished hash and does no hashing of its own, so 32 bytes of plain text will
  // do for every curve here.
  const Bytes hash = ToBytes("a 32-byte hash of a restart ....");
  for (size_t i = 0; i < TestCurves().size(); ++i) {
    const TestCurve& curve = TestCurves()[i];
    SCOPED_TRACE(curve.name);
    std::vector<CK_OBJECT_HANDLE> keys = Keys(session, curve.name);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(ReadAttribute(session, keys[0], CKA_EC_PARAMS), curve.params);
    CK_MECHANISM mechanism = {CKM_ECDSA, nullptr, 0};
    ASSERT_EQ(p11()->C_SignInit(session, &mechanism, keys[0]), CKR_OK);
    // The signature is r and s side by side, each as long as a coordinate: 64 bytes for P-256, 96
    // for P-384 and 132 for P-521.
    Bytes signature(2 * curve.size);
    CK_ULONG size = static_cast<CK_ULONG>(signature.size());
    ASSERT_EQ(p11()->C_Sign(session, const_cast<CK_BYTE*>(hash.data()),
                            static_cast<CK_ULONG>(hash.size()), signature.data(), &size),
              CKR_OK);
    // Checked against the point read before the restart: the same key came back.
    EXPECT_TRUE(VerifyEcdsa(curve.params, points[i], hash, signature));
  }
}

TEST_F(PersistenceTest, EcKeyThatDoesNotAddUpIsDamage) {
  AddToken(kSlot);
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  Login(session);
  ImportedKey pair;
  // This has to be P-256, because the second change searches the file for that curve's parameters.
  // It puts P-384's in their place, which are well formed and wrong only beside this point and
  // private value.
  ASSERT_EQ(GenerateEcKey(session, TestCurves()[0].params, "ec", &pair), CKR_OK);
  // Another point, another curve, a private value off the curve's size.
  ExpectEachChangeIsDamage(
      {{"\"point\": \"04", "\"point\": \"05"},
       {"\"params\": \"06082a8648ce3d030107\"", "\"params\": \"06052b81040022\""},
       {"\"privateValue\": \"", "\"privateValue\": \"01"}});
}

// A file written before the token knew elliptic curves: it loads as it is, with the
// mechanisms it recorded.
TEST_F(PersistenceTest, SlotFileFromBeforeEcKeysLoadsUnchanged) {
  const Bytes old = ReadTestData("slot_rsa_only.json");
  // The store's folder may not exist yet, and WriteText does not create folders.
  std::filesystem::create_directories(directory_);
  WriteText(SlotFile(kSlot), std::string(old.begin(), old.end()));
  Reopen();
  CK_TOKEN_INFO info;
  ASSERT_EQ(p11()->C_GetTokenInfo(kSlot, &info), CKR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 11), "Older token");
  CK_MECHANISM_INFO mechanism;
  EXPECT_EQ(p11()->C_GetMechanismInfo(kSlot, CKM_RSA_PKCS_PSS, &mechanism), CKR_OK);
  EXPECT_EQ(p11()->C_GetMechanismInfo(kSlot, CKM_ECDSA, &mechanism), CKR_MECHANISM_INVALID);
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  std::vector<CK_OBJECT_HANDLE> keys = Keys(session, "old-key");
  ASSERT_EQ(keys.size(), 1u);
  Login(session);
  // PKCS #1 v1.5 signing has no random part, so the result can be compared byte for byte with a
  // stored signature. The test that imports rsa2048_a expects the same one, so both must hold the
  // same key.
  EXPECT_EQ(Sign(session, keys[0], ReadTestData("vectors/digestinfo_sha256_abc.bin")),
            ReadTestData("vectors/pkcs1_signature_sha256_abc.bin"));
}

// An EC key file the set-up tool imports signs here, with the point OpenSSL wrote for it.
TEST_F(PersistenceTest, EcKeyFromTheToolSignsAndNeverDecrypts) {
  ASSERT_EQ(RunTool("create 1 --label \"Tool token\" --pin-file \"" + pinFile_ + "\""), 0)
      << Output();
  ASSERT_EQ(RunTool("import-key 1 \"" + std::string(QZR_TEST_DATA_DIR) +
                    "/ec_p384_a.pem\" --id tool-ec"),
            0)
      << Output();
  // The tool worked in its own process, so the module is started again to load what it left in the
  // folder.
  Reopen();
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  std::vector<CK_OBJECT_HANDLE> keys = Keys(session, "tool-ec");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(ReadAttribute(session, keys[0], CKA_DECRYPT), Bytes{CK_FALSE});
  // Entry 1 is P-384 and must match the curve of the key file.
  const TestCurve& curve = TestCurves()[1];
  // The point comes from the public key file and not from the token, so a key that was imported
  // wrongly cannot vouch for itself.
  const Bytes point = EcPointOfKeyFile("ec_p384_a", curve);
  Login(session);
  const Bytes hash = ToBytes("forty-eight bytes of a made-up hash for P-384 ..");
  Bytes signature;
  ASSERT_EQ(SignWith(session, {CKM_ECDSA, nullptr, 0}, keys[0], hash, &signature), CKR_OK);
  EXPECT_TRUE(VerifyEcdsa(curve.params, point, hash, signature));
}

TEST_F(PersistenceTest, StateFilesNeverHoldThePin) {
  // The letters matter: a PIN of digits alone, such as 123456, could turn up by chance in hex
  // values, while x, y and z are not hex digits.
  const char pin[] = "pin-with-letters-xyz";
  // Set up by hand, because AddToken gives the token kUserPin.
  ASSERT_EQ(control()->AddSlot(kSlot, nullptr), CKR_OK);
  QZR_TOKEN_CONFIG config = {};
  config.userPin = reinterpret_cast<const CK_UTF8CHAR*>(pin);
  config.userPinLen = static_cast<CK_ULONG>(std::strlen(pin));
  ASSERT_EQ(control()->InitToken(kSlot, &config), CKR_OK);
  std::string file = ReadText(SlotFile(kSlot));
  // ReadText returns an empty string for a file it cannot open, and the search for the PIN would
  // then pass without having looked at anything.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.find(pin), std::string::npos);
  EXPECT_NE(file.find("pbkdf2-sha256"), std::string::npos);
}

TEST_F(PersistenceTest, DamagedFileShowsNoTokenAndIsLeftAsItIs) {
  AddToken(kSlot);
  AddToken(2, "Healthy");
  // The text breaks off before the slot's value, so it cannot be parsed as JSON.
  const std::string damaged = "{\"format\": \"qzrpkcs1-slot\", \"version\": 1, \"slot\": ";
  WriteText(SlotFile(kSlot), damaged);
  Reopen();
  CK_ULONG count = 0;
  ASSERT_EQ(p11()->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
  // CK_FALSE asks for slots without a token too, so the damaged slot is still counted beside the
  // healthy one.
  EXPECT_EQ(count, 2u);
  CK_SLOT_INFO slotInfo;
  ASSERT_EQ(p11()->C_GetSlotInfo(kSlot, &slotInfo), CKR_OK);
  EXPECT_EQ(slotInfo.flags & CKF_TOKEN_PRESENT, 0u);
  CK_TOKEN_INFO info;
  EXPECT_EQ(p11()->C_GetTokenInfo(2, &info), CKR_OK);
  // Changes elsewhere and lookups never write the damaged file.
  ASSERT_EQ(control()->SetTokenLabel(2, "Changed"), CKR_OK);
  CK_SLOT_ID slot = 0;
  p11()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
  EXPECT_EQ(ReadText(SlotFile(kSlot)), damaged);
  // The set-up tool refuses it too, unless told.
  EXPECT_NE(RunTool("create 1 --label New --pin-file \"" + pinFile_ + "\""), 0);
  EXPECT_NE(Output().find("damaged"), std::string::npos) << Output();
  EXPECT_EQ(ReadText(SlotFile(kSlot)), damaged);
}

TEST_F(PersistenceTest, ValuesOfTheWrongTypeAreDamageNotACrash) {
  AddToken(kSlot);
  ImportKey(kSlot, "rsa1024_a", "key");
  // The cases are a string in place of a number, digits that are not hex, a prime one byte longer,
  // and a number in place of a list. The last moves the old list to another name, so the file
  // remains valid JSON and only the type is wrong.
  ExpectEachChangeIsDamage({{"\"retriesLeft\": 3", "\"retriesLeft\": \"three\""},
                            {"\"modulus\": \"", "\"modulus\": \"zz"},
                            {"\"prime1\": \"", "\"prime1\": \"01"},
                            {"\"objects\": [", "\"objects\": 7, \"x\": ["}});
}

TEST_F(PersistenceTest, KeyFromTheToolIsUsedHereAndKeyFromHereListedByTheTool) {
  ASSERT_EQ(RunTool("create 1 --label \"Tool token\" --pin-file \"" + pinFile_ + "\""), 0)
      << Output();
  ASSERT_EQ(RunTool("import-key 1 \"" + std::string(QZR_TEST_DATA_DIR) +
                    "/rsa2048_a.pem\" --id tool-key"),
            0)
      << Output();
  // No id is given here, yet the search below expects the certificate under "tool-key", the id of
  // the key it belongs to.
  ASSERT_EQ(RunTool("import-cert 1 \"" + std::string(QZR_TEST_DATA_DIR) + "/rsa2048_a.crt.der\""),
            0)
      << Output();
  Reopen();
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  std::vector<CK_OBJECT_HANDLE> keys = Keys(session, "tool-key");
  ASSERT_EQ(keys.size(), 1u);
  Login(session);
  EXPECT_EQ(Sign(session, keys[0], ReadTestData("vectors/digestinfo_sha256_abc.bin")),
            ReadTestData("vectors/pkcs1_signature_sha256_abc.bin"));
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  EXPECT_EQ(Find(session, {{CKA_CLASS, &certificateClass, sizeof(certificateClass)},
                           {CKA_ID, const_cast<char*>("tool-key"), 8}})
                .size(),
            1u);

  // Made by the running module after its restart; the tool must find it in the folder without
  // another Reopen.
  GenerateKey(p11(), session, "made-here");
  ASSERT_EQ(RunTool("list"), 0);
  EXPECT_NE(Output().find("id \"made-here\", name \"made-here\""), std::string::npos)
      << Output();
  EXPECT_NE(Output().find("certificate, id \"tool-key\""), std::string::npos) << Output();
}

TEST_F(PersistenceTest, WritesKeepWhatAnotherProcessAddedMeanwhile) {
  AddToken(kSlot);
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  Login(session);
  // The session is already open, so the tool changes the folder behind a module that has loaded
  // the slot.
  ASSERT_EQ(RunTool("import-key 1 \"" + std::string(QZR_TEST_DATA_DIR) +
                    "/rsa2048_b.pem\" --id from-tool"),
            0)
      << Output();
  // Writing out only what this process knew would drop the tool's key. Generating a key must first
  // take in the file as it now is.
  GenerateKey(p11(), session, "from-here");
  // This process now sees the other's key, and the file holds both.
  EXPECT_EQ(Keys(session, "from-tool").size(), 1u);
  Reopen();
  session = OpenSession(kSlot);
  EXPECT_EQ(Keys(session, "from-tool").size(), 1u);
  EXPECT_EQ(Keys(session, "from-here").size(), 1u);
}

// Eight processes adding a key to one token at once, several rounds over: each re-reads,
// changes and replaces the slot's file, and every key of every process is kept.
TEST_F(PersistenceTest, EightProcessesAddingKeysAtOnceKeepEveryKey) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 4;
  AddToken(kSlot);
  const std::string key = std::string(QZR_TEST_DATA_DIR) + "/rsa1024_a.pem";
  for (int round = 0; round < kRounds; ++round) {
    // Starts at -1, so a command whose result was never stored does not pass for the 0 of success.
    std::vector<int> results(kProcesses, -1);
    std::vector<std::thread> processes;
    for (int i = 0; i < kProcesses; ++i) {
      // The thread just waits for a process of its own. i is copied because the loop goes on
      // changing it; the rest can be shared by reference, since the threads are joined before the
      // round ends.
      processes.emplace_back([&, i] {
        const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
        // Each process writes its own output file, because RunTool's single file would be
        // overwritten by the others.
        const std::string output = outputFile_ + "." + id;
        const std::string command = std::string(QZR_TOKEN_TOOL) + " --dir \"" + directory_ +
                                    "\" import-key 1 \"" + key + "\" --id " + id + " > \"" +
                                    output + "\" 2>&1";
        results[i] = std::system(command.c_str());
      });
    }
    for (std::thread& process : processes) process.join();
    for (int i = 0; i < kProcesses; ++i) {
      EXPECT_EQ(results[i], 0) << ReadText(outputFile_ + ".r" + std::to_string(round) + "-" +
                                           std::to_string(i));
    }
  }
  Reopen();
  // Four rounds of eight make 32 ids, and each must be found exactly once: none lost and none
  // doubled.
  const CK_SESSION_HANDLE session = OpenSession(kSlot);
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kProcesses; ++i) {
      const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
      EXPECT_EQ(Keys(session, id).size(), 1u) << "the key of " << id;
    }
  }
}

// A process that starts while another replaces the slot's file waits for the replace to
// end instead of taking the slot for damaged (on Windows the file cannot be opened for a
// moment while it is replaced). The moment is played here: the writer's lock is held and
// the file is unreadable until the lock is let go.
// A change the module cannot write to its folder is not reported as kept: qzrtoken and
// every other caller of the control interface learn that it lives in this process only.
TEST_F(PersistenceTest, AChangeThatCannotBeSavedIsAFailure) {
  constexpr CK_SLOT_ID kBlockedSlot = 7;
  std::filesystem::create_directories(directory_);
  // A plain file stands where a parent folder is needed, so creating the store's folder fails
  // whatever the user's rights are.
  const std::string file = directory_ + "/a-file";
  WriteText(file, "where the store's folder would have to be made");
  // The same steps as in Reopen, but with a path that cannot be made.
  p11()->C_Finalize(nullptr);
  ASSERT_EQ(control()->SetStoreDirectory(nullptr), CKR_OK);
  ASSERT_EQ(control()->SetStoreDirectory((file + "/store").c_str()), CKR_OK);
  ASSERT_EQ(p11()->C_Initialize(nullptr), CKR_OK);

  EXPECT_EQ(control()->AddSlot(kBlockedSlot, "blocked reader"), CKR_DEVICE_ERROR);
  QZR_TOKEN_CONFIG config = {};
  config.userPin = reinterpret_cast<const CK_UTF8CHAR*>(kUserPin);
  config.userPinLen = static_cast<CK_ULONG>(std::strlen(kUserPin));
  EXPECT_EQ(control()->InitToken(kBlockedSlot, &config), CKR_DEVICE_ERROR);
  EXPECT_EQ(control()->SetTokenLabel(kBlockedSlot, "still not kept"), CKR_DEVICE_ERROR);
  // The change itself was made; only keeping it failed.
  CK_TOKEN_INFO info;
  EXPECT_EQ(p11()->C_GetTokenInfo(kBlockedSlot, &info), CKR_OK);

  // A folder that can be written keeps the same changes again.
  Reopen();
  // The slot is added anew after the restart, and this time both calls must succeed and leave a
  // file.
  EXPECT_EQ(control()->AddSlot(kBlockedSlot, "reader"), CKR_OK);
  EXPECT_EQ(control()->InitToken(kBlockedSlot, &config), CKR_OK);
  EXPECT_TRUE(std::filesystem::exists(SlotFile(kBlockedSlot)));
}

TEST_F(PersistenceTest, AReaderWaitsForAReplaceInProgress) {
  AddToken(kSlot, "Replaced token");
  const std::string file = SlotFile(kSlot);
  const std::string state = ReadText(file);
  // Held through a pointer so that it can be let go in the middle of the test, before the reader
  // is joined.
  auto writer = std::make_unique<CStoreLock>(file + ".lock", CStoreLock::Mode::kExclusive);
  // Without the lock the reader would have nothing to wait for.
  ASSERT_TRUE(writer->IsHeld());
  WriteText(file, "{ half written");
  // Reopen is expected to block on the lock, so it runs in its own thread while this one plays the
  // writer.
  std::thread reader([this] { Reopen(); });
  // Long enough for the reader to reach the file; it must still be waiting then.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The file is made whole before the lock is let go. In the other order the reader could load the
  // half-written text and show no token.
  WriteText(file, state);
  writer.reset();
  // The module is still being initialised until the reader ends, so it is not asked anything
  // before this.
  reader.join();
  CK_TOKEN_INFO info;
  ASSERT_EQ(p11()->C_GetTokenInfo(kSlot, &info), CKR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 14), "Replaced token");
}

TEST_F(PersistenceTest, ToolRemovalAndInsertionArriveAsSlotEvents) {
  AddToken(kSlot);
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  CK_SLOT_ID slot = 0;
  // The insertion of the set-up.
  ASSERT_EQ(p11()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
  // An empty queue here means that the next event can only come from the tool's removal.
  ASSERT_EQ(p11()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
  ASSERT_EQ(RunTool("remove 1"), 0) << Output();
  // There is no Reopen in this test: the running module has to notice the tool's change by itself.
  ASSERT_EQ(p11()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
  EXPECT_EQ(slot, kSlot);
  CK_SESSION_INFO info;
  // The removal ends the sessions of the slot, so the old handle is refused.
  EXPECT_EQ(p11()->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
  ASSERT_EQ(RunTool("insert 1"), 0) << Output();
  ASSERT_EQ(p11()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
  EXPECT_EQ(slot, kSlot);
  EXPECT_EQ(p11()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
  // OpenSession checks its own result, so this call is the proof that the token can be used again.
  OpenSession(kSlot);
}

TEST_F(PersistenceTest, ToolMakesPinPadTokens) {
  ASSERT_EQ(RunTool("create 3 --label Pad --pin-pad"), 0) << Output();
  Reopen();
  CK_TOKEN_INFO info;
  ASSERT_EQ(p11()->C_GetTokenInfo(3, &info), CKR_OK);
  EXPECT_NE(info.flags & CKF_PROTECTED_AUTHENTICATION_PATH, 0u);
  EXPECT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u);
  CK_SESSION_HANDLE session = OpenSession(3);
  // A null PIN of length 0 is how PKCS #11 asks for the PIN to be entered on the device itself.
  EXPECT_EQ(p11()->C_Login(session, CKU_USER, nullptr, 0), CKR_OK);
}

}  // namespace
}  // namespace qzr::softtoken::testing
