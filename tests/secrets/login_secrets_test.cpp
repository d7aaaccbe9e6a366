// A PIN typed for a login through the function table, followed through the provider: what
// C_Login was given, what became of the storage it read the PIN from, what copies are
// left in the heap, and what was written out. Each case is one signature on a token that
// needs a typed PIN, answered by the PIN dialog's script.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "auth/credential_functions.h"
#include "common/soft_token_suite.h"
#include "encoding/secure_buffer_internal.h"
#include "secrets/heap_watch.h"
#include "secrets/output_capture.h"

namespace {

// Longer than any short-string buffer, so that a std::string of them lives on the heap,
// and found nowhere by chance.
const char kPin[] = "739146-2580-qzr-4417";
const char kWrongPin[] = "739146-2580-qzr-4471";

struct Scenario {
  const char* name;
  std::vector<const char*> answers;  // each prompt's answer: a PIN, or null to cancel
  SECURITY_STATUS status;
  CK_RV loginFault;     // what the first C_Login answers without looking, or CKR_OK
  CK_ULONG triesLeft;   // the token's PIN tries before the login, or 0 for many
};

// The case's name in failure messages, instead of its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Scenario kScenarios[] = {
    {"RightPin", {kPin}, ERROR_SUCCESS, CKR_OK, 0},
    {"WrongThenRightPin", {kWrongPin, kPin}, ERROR_SUCCESS, CKR_OK, 0},
    {"CancelledPrompt", {nullptr}, NTE_FAIL, CKR_OK, 0},
    {"WrongPinThenCancelledPrompt", {kWrongPin, nullptr}, NTE_FAIL, CKR_OK, 0},
    // The paths most likely to report something: a failing device, a PIN that locks.
    {"DeviceErrorAfterTheTypedPin", {kPin}, static_cast<SECURITY_STATUS>(0x80100014u),
     CKR_DEVICE_ERROR, 0},  // SCARD_F_UNKNOWN_ERROR
    {"WrongPinOnTheFinalTry", {kWrongPin}, static_cast<SECURITY_STATUS>(0x8010006Cu), CKR_OK,
     1},  // SCARD_W_CHV_BLOCKED
};

std::vector<const char*> TypedPins(const Scenario& scenario) {
  std::vector<const char*> pins;
  for (const char* answer : scenario.answers) {
    if (answer != nullptr) pins.push_back(answer);
  }
  return pins;
}

// A CSecureBuffer block as it went back to the heap, and how far the login had come.
struct SecureRelease {
  const uint8_t* storage;
  uint32_t capacity;
  bool overwritten;  // every byte 0xAA
  uint32_t prompts;  // prompts shown so far
  CK_ULONG calls;    // calls the token had logged so far
};

constexpr size_t kMaxReleases = 4096;
SecureRelease g_releases[kMaxReleases];
std::atomic<size_t> g_releaseCount{0};
const DLG_TEST_CONTROL* g_dialog = nullptr;
const QZR_CONTROL_INTERFACE* g_token = nullptr;

void RecordRelease(const uint8_t* storage, uint32_t capacity) {
  const size_t index = g_releaseCount.fetch_add(1);
  if (index >= kMaxReleases) return;
  bool overwritten = true;
  for (uint32_t i = 0; i < capacity; ++i) overwritten = overwritten && storage[i] == 0xAA;
  uint32_t prompts = 0;
  g_dialog->GetPromptCount(&prompts);
  g_releases[index] = {storage, capacity, overwritten, prompts, g_token->GetLogCount()};
}

class LoginSecretsTest : public SoftTokenSuite,
                         public ::testing::WithParamInterface<Scenario> {
 protected:
  void SetUp() override {
    SoftTokenSuite::SetUp();
    if (HasFatalFailure()) return;
    // A typed PIN travels protected; a prompt that is cancelled needs no protection.
    if (!TypedPins(GetParam()).empty()) SKIP_WITHOUT_CREDENTIAL_PROTECTION();
    ASSERT_EQ(world_.Control().SetUserPin(1, reinterpret_cast<const CK_UTF8CHAR*>(kPin),
                                          static_cast<CK_ULONG>(std::strlen(kPin))),
              CKR_OK);
    key_ = Open(QZR_W("key"));
    ASSERT_NE(key_, 0u);
    if (GetParam().loginFault != CKR_OK) {
      ASSERT_EQ(world_.Control().FailCall("C_Login", 1, GetParam().loginFault), CKR_OK);
    }
    if (GetParam().triesLeft != 0) {
      ASSERT_EQ(world_.Control().SetPinRetries(1, GetParam().triesLeft, 3), CKR_OK);
    }
    ASSERT_EQ(world_.Control().ClearLog(), CKR_OK);
  }

  void TearDown() override {
    SetSecureBufferFreeObserver(nullptr);
    SoftTokenSuite::TearDown();
  }

  void QueueAnswers() {
    for (const char* answer : GetParam().answers) {
      ASSERT_EQ(answer ? world_.Dialog().QueuePin(answer)
                       : world_.Dialog().QueueCancel(DLG_STATUS_CANCELLED),
                0u);
    }
  }

  // One PKCS #1 signature over SHA-256, which logs in first.
  SECURITY_STATUS Sign() {
    BCRYPT_PKCS1_PADDING_INFO padding{QZR_W("SHA256")};
    BYTE hash[32];
    for (BYTE i = 0; i < sizeof hash; ++i) hash[i] = i;
    BYTE signature[256];
    DWORD size = 0;
    return table_->SignHash(provider_, key_, &padding, hash, sizeof hash, signature,
                            sizeof signature, &size, BCRYPT_PAD_PKCS1);
  }

  uint32_t Prompts() const {
    uint32_t count = 0;
    world_.Dialog().GetPromptCount(&count);
    return count;
  }

  NCRYPT_KEY_HANDLE key_ = 0;
};

TEST_P(LoginSecretsTest, LoginGetsTheClearPinWhoseStorageIsReleasedWithinItsAttempt) {
  const Scenario& scenario = GetParam();
  ASSERT_EQ(world_.Control().SetPinLogging(CK_TRUE), CKR_OK);
  QueueAnswers();
  g_dialog = &world_.Dialog();
  g_token = &world_.Control();
  g_releaseCount = 0;
  SetSecureBufferFreeObserver(&RecordRelease);
  EXPECT_EQ(Sign(), scenario.status);
  SetSecureBufferFreeObserver(nullptr);
  ASSERT_LE(g_releaseCount.load(), kMaxReleases);
  EXPECT_EQ(Prompts(), scenario.answers.size());
  for (size_t r = 0; r < g_releaseCount.load(); ++r) {
    EXPECT_TRUE(g_releases[r].overwritten) << "a block of " << g_releases[r].capacity
                                           << " bytes went back to the heap as it was";
  }

  // Every PIN typed reached C_Login as typed, and only in clear: never the protected text
  // that carried it from the dialog to the login.
  const std::vector<QZR_LOG_ENTRY> log = world_.Log();
  std::vector<size_t> logins;
  for (size_t i = 0; i < log.size(); ++i) {
    if (std::strcmp(log[i].function, "C_Login") == 0) logins.push_back(i);
  }
  const std::vector<const char*> typed = TypedPins(scenario);
  ASSERT_EQ(logins.size(), typed.size());
  for (size_t attempt = 0; attempt < logins.size(); ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    const QZR_LOG_ENTRY& login = log[logins[attempt]];
    ASSERT_NE(login.pin, nullptr);
    ASSERT_EQ(login.pinLen, std::strlen(typed[attempt]));
    EXPECT_EQ(std::memcmp(login.pin, typed[attempt], login.pinLen), 0)
        << "C_Login was given something else than the PIN typed";

    // The storage C_Login read went back to the heap, overwritten as every CSecureBuffer
    // block is, after that C_Login and before anyone was asked for another PIN.
    const uint8_t* where = static_cast<const uint8_t*>(login.pinArgument);
    bool released = false;
    for (size_t r = 0; r < g_releaseCount.load() && !released; ++r) {
      const SecureRelease& release = g_releases[r];
      released = where >= release.storage && where < release.storage + release.capacity &&
                 release.calls > logins[attempt] && release.prompts == attempt + 1;
    }
    EXPECT_TRUE(released) << "the clear PIN outlived its attempt";
  }
}

TEST_P(LoginSecretsTest, NothingIsWrittenOutDuringTheLogin) {
  QueueAnswers();
  COutputCapture capture;
  ASSERT_TRUE(capture.Start());
  const SECURITY_STATUS status = Sign();
  const std::string written = capture.Stop();
  EXPECT_EQ(status, GetParam().status);
  EXPECT_EQ(Prompts(), GetParam().answers.size());
  // Not a word, so certainly no PIN: the provider has nothing to report to a terminal.
  EXPECT_EQ(written.find(kPin), std::string::npos) << "a PIN was written out";
  EXPECT_EQ(written, "");
}

// The PIN as UTF-16 code units, should the login ever widen it.
std::vector<uint8_t> Utf16Bytes(const char* text) {
  std::vector<uint8_t> bytes;
  for (const char* c = text; *c; ++c) {
    const WCHAR unit = static_cast<WCHAR>(static_cast<uint8_t>(*c));
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&unit);
    bytes.insert(bytes.end(), raw, raw + sizeof unit);
  }
  return bytes;
}

TEST_P(LoginSecretsTest, NoCopyOfATypedPinIsLeftInTheHeap) {
  if (const char* reason = CHeapWatch::Unavailable()) GTEST_SKIP() << reason;
  // The token's log keeps no PIN in this test: only the provider's storage is in question.
  QueueAnswers();
  CHeapWatch watch;
  for (const char* pin : {kPin, kWrongPin}) {
    watch.LookFor(pin, std::strlen(pin));
    const std::vector<uint8_t> wide = Utf16Bytes(pin);
    watch.LookFor(wide.data(), wide.size());
  }
  watch.Start();
  const SECURITY_STATUS status = Sign();
  const std::vector<HeapFinding> findings = watch.Stop();
  EXPECT_EQ(status, GetParam().status);
  EXPECT_EQ(Prompts(), GetParam().answers.size());
  EXPECT_FALSE(watch.Overflowed());
  EXPECT_GT(watch.ReleasedBlocks(), 0u) << "the watch saw nothing of the login";
  for (const HeapFinding& finding : findings) ADD_FAILURE() << Describe(finding);
}

INSTANTIATE_TEST_SUITE_P(Logins, LoginSecretsTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
