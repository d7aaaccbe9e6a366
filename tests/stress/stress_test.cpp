// Sixteen client threads mix every key operation on two software tokens while another
// thread takes the second token out and puts it back every 50 ms. Every call must end
// with a documented status, every signature must verify, every plaintext, blob and
// property value must be the right one, and nothing on the token that stays must fail at
// all. The figures are printed at the end. QZR_STRESS_OPERATIONS sets the operations per
// thread (500).
//
// The slot monitor takes one slot event per 500 ms poll, far behind the mover, and a
// refresh may meet a removal half way: what the moving token's keys give at any moment is
// therefore not fixed, only that every status is documented and every result that
// succeeds is right.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "auth/credential_functions.h"
#include "common/documented_status.h"
#include "common/provider_on_soft_token.h"
#include "tests/operations/rsa_check.h"

namespace {

constexpr int kThreads = 16;
constexpr CK_SLOT_ID kStayingSlot = 1;
constexpr CK_SLOT_ID kMovingSlot = 2;

int OperationsPerThread() {
  const char* text = std::getenv("QZR_STRESS_OPERATIONS");
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : 500;
}

// The key properties the clients read, each compared with its value read before the run.
const WCHAR* const kPropertyNames[] = {QZR_W("Length"), QZR_W("Name"), QZR_W("Algorithm Name"),
                                       QZR_W("Key Usage"), QZR_W("Lengths")};
constexpr size_t kPropertyCount = sizeof kPropertyNames / sizeof *kPropertyNames;
constexpr size_t kLengthsProperty = 4;

std::string WideToAscii(const WString& text) {
  std::string ascii;
  for (WCHAR c : text) ascii.push_back(static_cast<char>(c));
  return ascii;
}

struct StressKey {
  SoftKey soft;
  CK_SLOT_ID slot;
  WString name;
  RsaPublicKey publicKey;
  Bytes blob;
  Bytes properties[kPropertyCount];
};

const char* TokenName(CK_SLOT_ID slot) { return slot == kStayingSlot ? "staying" : "moving"; }

std::string StatusName(uint32_t status) {
  switch (status) {
    case ERROR_SUCCESS: return "success";
    case static_cast<uint32_t>(NTE_BAD_KEYSET): return "NTE_BAD_KEYSET";
    case static_cast<uint32_t>(NTE_BAD_PUBLIC_KEY): return "NTE_BAD_PUBLIC_KEY";
    case static_cast<uint32_t>(NTE_INVALID_HANDLE): return "NTE_INVALID_HANDLE";
    case static_cast<uint32_t>(NTE_FAIL): return "NTE_FAIL";
    case static_cast<uint32_t>(SCARD_W_REMOVED_CARD): return "SCARD_W_REMOVED_CARD";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", status);
      return text;
    }
  }
}

// What the threads saw: per operation and token, how often each status came back, and
// the faults.
class CTally {
 public:
  void Count(const std::string& operation, CK_SLOT_ID slot, SECURITY_STATUS status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts[operation + " " + TokenName(slot)][static_cast<uint32_t>(status)];
  }
  void Fault(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_faults.size() < 50) m_faults.push_back(what);
    ++m_faultCount;
  }
  size_t FaultCount() const { return m_faultCount; }
  const std::vector<std::string>& Faults() const { return m_faults; }

  void Print() const {
    unsigned long total = 0;
    std::printf("%-28s %-22s %10s\n", "operation and token", "status", "calls");
    for (const auto& operation : m_counts) {
      for (const auto& status : operation.second) {
        std::printf("%-28s %-22s %10lu\n", operation.first.c_str(),
                    StatusName(status.first).c_str(), status.second);
        total += status.second;
      }
    }
    std::printf("%-28s %-22s %10lu\n", "all", "", total);
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::map<uint32_t, unsigned long>> m_counts;
  std::vector<std::string> m_faults;
  size_t m_faultCount = 0;
};

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.Load()) << world_.Error();
    SoftKey a1;
    a1.name = "a1";
    a1.id = "id-a1";
    SoftKey a2;
    a2.file = "rsa1024_a";
    a2.name = "a2";
    a2.id = "id-a2";
    SoftKey b1;
    b1.file = "rsa2048_b";
    b1.name = "b1";
    b1.id = "id-b1";
    // Its public key comes from the certificate.
    SoftKey b2;
    b2.file = "rsa2048_a";
    b2.name = "b2";
    b2.id = "id-b2";
    b2.withPublicKey = false;
    b2.withCertificate = true;
    keys_ = {{a1, kStayingSlot, QZR_W("a1"), {}, {}, {}},
             {a2, kStayingSlot, QZR_W("a2"), {}, {}, {}},
             {b1, kMovingSlot, QZR_W("b1"), {}, {}, {}},
             {b2, kMovingSlot, QZR_W("b2"), {}, {}, {}}};
    // The staying token takes its PIN from the dialog, typed, where the system can protect
    // a typed PIN (Wine cannot); the moving one logs in on its PIN pad without a prompt,
    // each time it comes back.
    const bool typedPin = MissingCredentialFunction() == nullptr;
    ASSERT_NO_FATAL_FAILURE(AddToken(kStayingSlot, "staying", !typedPin));
    ASSERT_NO_FATAL_FAILURE(AddToken(kMovingSlot, "moving", true));
    for (const StressKey& key : keys_) {
      ASSERT_TRUE(world_.ImportKey(key.slot, key.soft)) << world_.Error();
    }
    // Every login of the staying token may prompt: enough answers for all of them.
    for (int i = 0; i < 4 * kThreads; ++i) world_.Dialog().QueuePin(CProviderOnSoftToken::kUserPin);
    ASSERT_TRUE(world_.Attach()) << world_.Error();
    table_ = world_.Table();
    ASSERT_EQ(table_->OpenProvider(&provider_, QZR_W("Korvane Key Storage Provider"), 0),
              ERROR_SUCCESS);
    for (StressKey& key : keys_) {
      NCRYPT_KEY_HANDLE handle = 0;
      ASSERT_EQ(table_->OpenKey(provider_, &handle, key.name.c_str(), 0, 0), ERROR_SUCCESS);
      DWORD size = 0;
      ASSERT_EQ(table_->ExportKey(provider_, handle, 0, QZR_W("RSAPUBLICBLOB"), nullptr, nullptr,
                                  0, &size, 0),
                ERROR_SUCCESS);
      key.blob.resize(size);
      ASSERT_EQ(table_->ExportKey(provider_, handle, 0, QZR_W("RSAPUBLICBLOB"), nullptr,
                                  key.blob.data(), size, &size, 0),
                ERROR_SUCCESS);
      ASSERT_TRUE(ParseRsaPublicBlob(key.blob, &key.publicKey));
      for (size_t i = 0; i < kPropertyCount; ++i) {
        BYTE value[64];
        ASSERT_EQ(table_->GetKeyProperty(provider_, handle, kPropertyNames[i], value,
                                         sizeof value, &size, 0),
                  ERROR_SUCCESS);
        key.properties[i].assign(value, value + size);
      }
      ASSERT_EQ(table_->FreeKey(provider_, handle), ERROR_SUCCESS);
    }
  }

  void AddToken(CK_SLOT_ID slot, const char* label, bool pinPad) {
    TestToken token;
    token.label = label;
    token.userPin = CProviderOnSoftToken::kUserPin;
    token.flags = pinPad ? CKF_PROTECTED_AUTHENTICATION_PATH : 0;
    ASSERT_EQ(AddTestToken(world_.Control(), slot, token), CKR_OK);
  }

  void TearDown() override {
    if (table_ != nullptr && provider_ != 0) table_->FreeProvider(provider_);
    world_.Unload();
  }

  // One client thread: its own RNG, a few open handles, every operation in turn.
  void Client(int index, int operations) {
    std::mt19937 random(static_cast<unsigned>(index) * 7919u + 17u);
    std::vector<std::pair<size_t, NCRYPT_KEY_HANDLE>> open;
    for (int i = 0; i < operations; ++i) {
      const unsigned choice = random() % 100;
      if (open.empty() || choice < 12) {
        OpenOrFree(random, open);
      } else {
        const auto& picked = open[random() % open.size()];
        const StressKey& key = keys_[picked.first];
        if (choice < 42) {
          Sign(random, key, picked.second);
        } else if (choice < 62) {
          Decrypt(random, key, picked.second);
        } else if (choice < 77) {
          Export(key, picked.second);
        } else if (choice < 97 || !TakeGeneration()) {
          Property(random, key, picked.second);
        } else {
          CreateAndFinalize(random, index, i);
        }
      }
    }
    for (const auto& handle : open) {
      Check("FreeKey", keys_[handle.first], table_->FreeKey(provider_, handle.second));
    }
  }

  // Counts the status and checks it: documented always, success on the staying token.
  bool Check(const std::string& operation, const StressKey& key, SECURITY_STATUS status) {
    tally_.Count(operation, key.slot, status);
    if (key.slot == kMovingSlot && status == ERROR_SUCCESS) NoteMovingSuccess();
    if (!IsDocumentedKeyStorageStatus(status)) {
      tally_.Fault(operation + " of " + WideToAscii(key.name) + " gave an undocumented status " +
                   StatusName(static_cast<uint32_t>(status)));
      return false;
    }
    if (key.slot == kStayingSlot && status != ERROR_SUCCESS) {
      tally_.Fault(operation + " of " + WideToAscii(key.name) + " failed on the staying token: " +
                   StatusName(static_cast<uint32_t>(status)));
    }
    return status == ERROR_SUCCESS;
  }

  void OpenOrFree(std::mt19937& random, std::vector<std::pair<size_t, NCRYPT_KEY_HANDLE>>& open) {
    if (open.size() >= 4 || (!open.empty() && random() % 2 == 0)) {
      const size_t at = random() % open.size();
      Check("FreeKey", keys_[open[at].first], table_->FreeKey(provider_, open[at].second));
      open.erase(open.begin() + static_cast<long>(at));
      return;
    }
    const size_t which = random() % keys_.size();
    NCRYPT_KEY_HANDLE handle = 0;
    if (Check("OpenKey", keys_[which],
              table_->OpenKey(provider_, &handle, keys_[which].name.c_str(), 0, 0))) {
      open.emplace_back(which, handle);
    }
  }

  void Sign(std::mt19937& random, const StressKey& key, NCRYPT_KEY_HANDLE handle) {
    Bytes hash(32);
    for (uint8_t& b : hash) b = static_cast<uint8_t>(random());
    BCRYPT_PKCS1_PADDING_INFO padding = {QZR_W("SHA256")};
    Bytes signature(512);
    DWORD length = 0;
    if (!Check("SignHash", key,
               table_->SignHash(provider_, handle, &padding, hash.data(), 32, signature.data(),
                                static_cast<DWORD>(signature.size()), &length,
                                NCRYPT_PAD_PKCS1_FLAG))) {
      return;
    }
    signature.resize(length);
    Verify(key.publicKey, hash, signature, TokenName(key.slot));
  }

  void Verify(const RsaPublicKey& publicKey, const Bytes& hash, const Bytes& signature,
              const std::string& where) {
    verified_.fetch_add(1);
    if (!VerifyPkcs1Signature(publicKey, "SHA256", hash, signature)) {
      tally_.Fault("a signature on the " + where + " token does not verify");
    }
  }

  void Decrypt(std::mt19937& random, const StressKey& key, NCRYPT_KEY_HANDLE handle) {
    Bytes message(24);
    for (uint8_t& b : message) b = static_cast<uint8_t>(random());
    const Bytes ciphertext = EncryptPkcs1(key.publicKey, message);
    if (ciphertext.empty()) {
      tally_.Fault("the checker could not encrypt");
      return;
    }
    Bytes plaintext(512);
    DWORD length = 0;
    if (!Check("Decrypt", key,
               table_->Decrypt(provider_, handle, const_cast<BYTE*>(ciphertext.data()),
                               static_cast<DWORD>(ciphertext.size()), nullptr, plaintext.data(),
                               static_cast<DWORD>(plaintext.size()), &length,
                               NCRYPT_PAD_PKCS1_FLAG))) {
      return;
    }
    plaintext.resize(length);
    if (plaintext != message) tally_.Fault("a decryption gave another plaintext");
  }

  void Export(const StressKey& key, NCRYPT_KEY_HANDLE handle) {
    Bytes blob(key.blob.size());
    DWORD length = 0;
    if (!Check("ExportKey", key,
               table_->ExportKey(provider_, handle, 0, QZR_W("RSAPUBLICBLOB"), nullptr,
                                 blob.data(), static_cast<DWORD>(blob.size()), &length, 0))) {
      return;
    }
    blob.resize(length);
    if (blob != key.blob) tally_.Fault("an export gave another blob");
  }

  void Property(std::mt19937& random, const StressKey& key, NCRYPT_KEY_HANDLE handle) {
    const size_t which = random() % kPropertyCount;
    BYTE value[64];
    DWORD size = 0;
    if (!Check("GetKeyProperty", key,
               table_->GetKeyProperty(provider_, handle, kPropertyNames[which], value,
                                      sizeof value, &size, 0))) {
      return;
    }
    const Bytes read(value, value + size);
    if (read == key.properties[which]) return;
    // "Lengths" needs no key pair, only the token's mechanism table: while the provider
    // sees the moving token absent, the table is empty and the lengths are zeros.
    if (key.slot == kMovingSlot && which == kLengthsProperty && read == LengthsWithoutMechanism()) {
      return;
    }
    std::string detail;
    for (uint8_t b : read) detail += " " + std::to_string(b);
    tally_.Fault(WideToAscii(kPropertyNames[which]) + " of " + WideToAscii(key.name) +
                 " read another value:" + detail);
  }

  static Bytes LengthsWithoutMechanism() {
    const NCRYPT_SUPPORTED_LENGTHS lengths = {0, 0, 0, 2048};
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&lengths);
    return Bytes(bytes, bytes + sizeof lengths);
  }

  // A token lists at most 128 private keys: the keys made stay well below that, however
  // long the run.
  bool TakeGeneration() { return generations_.fetch_add(1) < kMaxGenerations; }

  // A new 1024-bit key on the first present token, always the staying one; it must sign
  // at once, under the public key it exports.
  void CreateAndFinalize(std::mt19937& random, int thread, int operation) {
    const StressKey& staying = keys_[0];
    const WString name =
        WideText("made-" + std::to_string(thread) + "-" + std::to_string(operation));
    NCRYPT_KEY_HANDLE handle = 0;
    if (!Check("CreatePersistedKey", staying,
               table_->CreatePersistedKey(provider_, &handle, QZR_W("RSA"), name.c_str(), 0, 0))) {
      return;
    }
    DWORD bits = 1024;
    Check("SetKeyProperty", staying,
          table_->SetKeyProperty(provider_, handle, QZR_W("Length"),
                                 reinterpret_cast<BYTE*>(&bits), sizeof bits, 0));
    // A new key may do nothing unless told: signing, decryption and key agreement.
    DWORD usage = NCRYPT_ALLOW_SIGNING_FLAG | NCRYPT_ALLOW_DECRYPT_FLAG |
                  NCRYPT_ALLOW_KEY_AGREEMENT_FLAG;
    Check("SetKeyProperty", staying,
          table_->SetKeyProperty(provider_, handle, QZR_W("Key Usage"),
                                 reinterpret_cast<BYTE*>(&usage), sizeof usage, 0));
    if (Check("FinalizeKey", staying, table_->FinalizeKey(provider_, handle, 0))) {
      SignWithNewKey(random, staying, handle);
    }
    Check("FreeKey", staying, table_->FreeKey(provider_, handle));
  }

  void SignWithNewKey(std::mt19937& random, const StressKey& staying, NCRYPT_KEY_HANDLE handle) {
    Bytes blob(512);
    DWORD length = 0;
    RsaPublicKey publicKey;
    if (!Check("ExportKey", staying,
               table_->ExportKey(provider_, handle, 0, QZR_W("RSAPUBLICBLOB"), nullptr,
                                 blob.data(), static_cast<DWORD>(blob.size()), &length, 0))) {
      return;
    }
    blob.resize(length);
    if (!ParseRsaPublicBlob(blob, &publicKey) || publicKey.modulus.size() != 128) {
      tally_.Fault("a new key exported no 1024-bit public key");
      return;
    }
    Bytes hash(32);
    for (uint8_t& b : hash) b = static_cast<uint8_t>(random());
    BCRYPT_PKCS1_PADDING_INFO padding = {QZR_W("SHA256")};
    Bytes signature(128);
    if (Check("SignHash", staying,
              table_->SignHash(provider_, handle, &padding, hash.data(), 32, signature.data(),
                               static_cast<DWORD>(signature.size()), &length,
                               NCRYPT_PAD_PKCS1_FLAG))) {
      signature.resize(length);
      Verify(publicKey, hash, signature, "staying");
    }
  }

  // When the provider last had the moving token working, in seconds since the start.
  void NoteMovingSuccess() {
    const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_)
                          .count();
    std::lock_guard<std::mutex> lock(lastMovingLock_);
    if (at > lastMovingSuccess_) lastMovingSuccess_ = at;
  }

  // Loaded and unloaded by the system's loader, as CNG's router does it.
  CProviderOnSoftToken world_{QZR_PROVIDER_LIBRARY};
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table_ = nullptr;
  NCRYPT_PROV_HANDLE provider_ = 0;
  std::vector<StressKey> keys_;
  CTally tally_;
  std::atomic<unsigned long> verified_{0};
  static constexpr int kMaxGenerations = 64;
  std::atomic<int> generations_{0};
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::mutex lastMovingLock_;
  double lastMovingSuccess_ = 0;
};

TEST_F(Stress, SixteenThreadsOnTwoTokensWhileOneComesAndGoes) {
  const int operations = OperationsPerThread();
  std::atomic<bool> done{false};
  std::atomic<int> removals{0};
  std::thread mover([&] {
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (world_.Control().RemoveToken(kMovingSlot) != CKR_OK) tally_.Fault("RemoveToken failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (world_.Control().InsertToken(kMovingSlot) != CKR_OK) tally_.Fault("InsertToken failed");
      removals.fetch_add(1);
    }
  });
  started_ = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kThreads; ++i) {
    clients.emplace_back([this, i, operations] { Client(i, operations); });
  }
  for (std::thread& client : clients) client.join();
  done.store(true);
  mover.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();

  std::printf("%d threads x %d operations in %.1f s, token removed and reinserted %d times, "
              "%lu signatures verified, last success on the moving token at %.1f s\n",
              kThreads, operations, seconds, removals.load(), verified_.load(),
              lastMovingSuccess_);
  tally_.Print();
  for (const std::string& fault : tally_.Faults()) ADD_FAILURE() << fault;
  EXPECT_EQ(tally_.FaultCount(), 0u);
  EXPECT_GT(removals.load(), 0);
  EXPECT_GT(verified_.load(), 0u);
}

}  // namespace
